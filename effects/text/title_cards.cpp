// Scene S1: the title cards.
#include "effects/text/title_cards.h"

#include <cstdint>
#include <string_view>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "state/demo_state.h"

namespace {

struct TitleCard {
  std::string_view text;
  std::int16_t x;
  std::int16_t y;
};

// Each text covers rows 91..106.
constexpr TitleCard kCards[5] = {
    {"VELDRAN", 80, 90},
    {"PRESENTS", 78, 90},
    {"NEON LAGOON", 60, 90},
    {"1995 OCTOBER", 60, 90},
    {"HAVE A GOOD TIME", 22, 90},
};

constexpr std::uint8_t kTextColour = 254;

}  // namespace

void TitleCards() {
  DemoState& d = Demo();
  LoadBigFontA();
  SetMode13h();  // the default palette: entry 254 is black
  for (int card = 1; card <= 5; ++card) {
    const TitleCard& c = kCards[card - 1];
    DrawBigText(c.x, c.y, c.text);
    // Fade-in: a blue ramp on a colour monitor, a grey one on a mono monitor.
    for (d.LoopIndex = 0;; ++d.LoopIndex) {  // 0 to 63
      const auto level = static_cast<std::uint8_t>(d.LoopIndex);
      if (d.MonitorKind == 1) SetColour(kTextColour, 0, 0, level);
      else SetColour(kTextColour, level, level, level);
      pc::DOS().Delay(d.SpeedClass == 1 ? 20 : 50);
      if (d.LoopIndex == 63) break;
    }
    if (card == 1) {
      switch (d.SpeedClass) {
        case 1: d.HoldCount = 100; break;
        case 2: d.HoldCount = 200; break;
        case 3: d.HoldCount = 300; break;
        default: break;
      }
    }
    for (d.LoopIndex = 0;; ++d.LoopIndex) {  // 0 to HoldCount: HoldCount + 1 passes
      pc::DOS().Delay(10);
      PollEscape(kHoldBigFont);
      if (d.LoopIndex == d.HoldCount) break;
    }
    FadeToBlack();
    if (card <= 4) ClearPage(ScreenSeg);
  }
}

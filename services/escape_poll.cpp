#include "services/escape_poll.h"

#include "assets/bigfont.h"
#include "platform/pc.h"
#include "services/exit_screen.h"
#include "services/pages.h"
#include "state/demo_state.h"

void PollEscape(std::uint8_t held) {
  DemoState& s = Demo();
  pc::Charge(pc::Cost::Call);
  // At most one waiting key per poll; LastKey keeps its value when none is waiting.
  if (pc::DOS().KeyPressed()) s.LastKey = pc::DOS().ReadKey();
  pc::Charge(pc::Cost::Instr, 2);
  if (s.LastKey != kEscapeKey) return;
  if (held & kHoldBigFont) ReleaseBigFont();
  if (held & kHoldPageA) ReleasePage(s.PageA);
  if (held & kHoldPageB) ReleasePage(s.PageB);
  ExitDemo();
}

/*
 * Rolls pages of text up the screen one pixel row at a time. Credits draws a whole page into
 * PageB, and FeedRows then passes its rows one by one through ScrollPageUp into PageA, the picture
 * being shown. PageB may be cleared and redrawn only once its last wanted row has been fed.
 */
#include "effects/text/credits.h"

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "services/exit_screen.h"
#include "services/pages.h"
#include "state/demo_state.h"

// Page 1: the show and the crew; page 2: the thanks list; pages 3 and 4: the members.
const CreditLine CreditPages[4][10] = {
    {{0, "     NEONLAGO"},
     {0, "        BY"},
     {8, "     VELDRAN"},
     {0, ""},
     {0, "CREDITS:"},
     {0, " CODE   : QUARVELIN"},
     {0, " 3D GFX : STRAX"},
     {0, " MZX    : PELK"},
     {0, ""},
     {0, " SPECIAL THANX TO"}},
    {{0, "  MOONFISH GROUP"},
     {0, "  ORBITAL SPIRAL"},
     {0, " CATHODE ASSEMBLERS"},
     {0, "PIXEL HARVEST TEAMS"},
     {0, "   GLASS HARBOR"},
     {0, "       ZEPH"},
     {0, "     TANGRAMS"},
     {0, "      KOBOLT"},
     {0, "     MIRELLA"},
     {0, "AND ALL OUR FRIENDS!"}},
    {{0, "QUARVELIN:"},
     {0, "NAME     ADAM KOVACS"},
     {0, "AGE               19"},
     {0, "TEL    06-1-555-0134"},
     {0, "STRAX:"},
     {0, "NAME    BENCE TAKACS"},
     {0, "AGE               18"},
     {0, "TEL    06-1-555-0178"},
     {0, "PELK:"},
     {0, "NAME       IDA SZABO"}},
    {{0, "AGE               17"},
     {0, "TEL    06-1-555-0192"},
     {0, ""},
     {0, ""},
     {0, ""},
     {0, ""},
     {0, ""},
     {0, "      THE END"},
     {0, ""},
     {0, ""}},
};

namespace {

constexpr std::uint8_t kHeld = kHoldBigFont | kHoldPageA | kHoldPageB;


void ComposePage(int n) {
  const DemoState& d = Demo();
  for (int slot = 0; slot < 10; ++slot) {
    const CreditLine& line = CreditPages[n][slot];
    DrawBigTextOpaque(line.x, static_cast<std::int16_t>(20 * slot), line.text, d.PageB.seg);
  }
}

// LoopIndex from 0 to last: one scroll step with the fed row LoopIndex, then the escape poll.
void FeedRows(std::uint16_t last) {
  // The loop makes last + 1 steps, so 199 feeds a full page. The counter is the shared LoopIndex,
  // which is left equal to last.
  DemoState& d = Demo();
  for (d.LoopIndex = 0;; ++d.LoopIndex) {
    ScrollPageUp(d.LoopIndex);
    PollEscape(kHeld);
    if (d.LoopIndex == last) break;
  }
}

}  // namespace

void ScrollPageUp(std::uint16_t row) {
  const DemoState& d = Demo();
  pc::Charge(pc::Cost::Call);
  // Copying first means a row fed in this step reaches the screen only in the next one.
  CopyPage(d.PageA.seg, ScreenSeg);
  pc::DOS().Move(d.PageA.seg, 320, d.PageA.seg, 0, 64000 - 320);
  // row must stay within 0 to 199: 199 * 320 = 63680 is the start of PageB's last row.
  pc::DOS().Move(d.PageB.seg, static_cast<std::uint16_t>(row * 320), d.PageA.seg, 63680, 320);
}

void Credits() {
  DemoState& d = Demo();
  SetMode13h();
  LoadBigFontA();
  AllocPage(d.PageA);
  AllocPage(d.PageB);
  ClearPage(d.PageA.seg);
  ClearPage(d.PageB.seg);
  if (d.MonitorKind == 1) SetColour(254, 0, 0, 63);
  else SetColour(254, 63, 63, 63);
  ComposePage(0);
  FeedRows(199);
  // Without clearing, pixels of the old page would remain wherever the new lines draw nothing.
  ClearPage(d.PageB.seg);
  ComposePage(1);
  FeedRows(199);
  ClearPage(d.PageB.seg);
  FeedRows(19);  // the gap between the thanks and the members
  ClearPage(d.PageB.seg);
  ComposePage(2);
  FeedRows(199);
  ClearPage(d.PageB.seg);
  ComposePage(3);
  FeedRows(199);
  ClearPage(d.PageB.seg);
  // These 171 steps show at most 170 blank rows, so page row 170 ends at the top; the lowest text,
  // in the slot at y = 140, has gone by then.
  FeedRows(170);  // page 4 rolls out at the top
  ReleaseBigFont();
  ReleasePage(d.PageA);
  ReleasePage(d.PageB);
  ExitDemo();
}

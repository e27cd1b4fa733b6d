#include "effects/pictures/star_wars.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "platform/real.h"
#include "services/escape_poll.h"
#include "services/pages.h"
#include "state/demo_state.h"
#include "state/speed_class.h"

namespace {

using pc::Cost;

// The mapping: screen row 100 + q shows buffer row round(q * 200/99), 4(q - 19) + 1 pixels wide
// about column 159; the left half reads from column 154 leftwards, the right from 153 rightwards.
constexpr std::int32_t kScaleNumerator = 320;
constexpr float kRowFactor = 200.0f / 99.0f;
constexpr std::int32_t kLeftOrigin = 154;
constexpr std::int32_t kRightOrigin = 153;
constexpr std::uint16_t kCentreColumn = 159;
constexpr std::uint16_t kRowOffset = 100;
constexpr std::uint16_t kFirstQ = 20;
constexpr std::uint16_t kLastQ = 97;
constexpr std::uint16_t kLastR = 159;

// CPU work around the memory accesses, as the loops do it.
// Per floor row: k, Y and the loop step, plus FILD k, FDIVR 320, FSTP t, FILD q, FMUL, Round.
constexpr std::uint32_t kRowInstr = 12;
// Per pass of the column loop (all 160 of them): step, bound, and the test r <= k/2 (k shifted).
constexpr std::uint32_t kColumnTestInstr = 7;
// Per half pixel besides the real arithmetic: the rounded term from the FPU's store (3), the
// source address 320 * sy + term (4, the multiply counted as 3), the screen address
// 320 * Y + 159 -/+ r (5), the two segment loads (2).
constexpr std::uint32_t kHalfPixelInstr = 14;
// The two Move calls' offsets from the feed height and the frame index.
constexpr std::uint32_t kFeedInstr = 6;
// One pass of a frame or star loop: the counter, its bound, pushing the argument.
constexpr std::uint32_t kLoopPassInstr = 3;

// The real arithmetic of one half pixel, round(154 - r * t) or round(153 + r * t): FILD r,
// FLD t, FMULP, FSUBR/FADD of the constant, Round (FRNDINT, FISTP); then the integer work.
void ChargeHalfPixel() {
  pc::Charge(Cost::FIld);
  pc::Charge(Cost::FLd);
  pc::Charge(Cost::FMul);
  pc::Charge(Cost::FAdd);
  pc::Charge(Cost::FRndInt);
  pc::Charge(Cost::FIst);
  pc::Charge(Cost::Instr, kHalfPixelInstr);
}

// The runtime's Round: FRNDINT in the default mode (nearest, exact halves to the even
// neighbour), then FISTP. Charged where it is used.
std::int32_t RoundHalfEven(pc::Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return pc::RoundHalfEven(v, file, line);
}

// The runtime's Move between pages, as REP MOVSW (then MOVSB for an odd byte). Ascending, which
// is right for a move down to lower offsets. Pages are heap blocks in main memory.

struct TextLine {
  std::int16_t x;
  std::int16_t y;
  std::string_view text;
};

constexpr TextLine kPage1[] = {
    {0, 0, "    HI!"},
    {0, 20, "  THIS IS OUR 1ST"},
    {8, 40, " DEMO. WE MADE IT"},
    {8, 60, "FOR KOZ DEMO COMPO!"},
    {0, 80, "REALLY SORRY,BUT IT"},
    {0, 100, "  RUNS ON A 386 A"},
    {0, 120, " LITTLE BIT SLOWLY."},
    {8, 140, "BY THE WAY WE WROTE"},
    {0, 160, "  IT ON A DX4-100."},
    {0, 180, ""},
};

constexpr TextLine kPage2[] = {
    {0, 0, "AFTER THIS STARWARS"},
    {0, 20, " SCROLL LET'S SEE A"},
    {0, 40, "FASTER MATRIXSCROLL"},
};

template <std::size_t N>
void WriteTextPage(const TextLine (&page)[N]) {
  for (const TextLine& line : page) DrawBigTextOpaque(line.x, line.y, line.text, Demo().PageB.seg);
}

constexpr std::uint8_t kHeldByCrawl = kHoldBigFont | kHoldPageA | kHoldPageB;

// The frames of one text page: FrameIndex from 0 to HoldCount, unpaced.
void RollFrames(bool pollEscape) {
  DemoState& d = Demo();
  for (d.FrameIndex = 0;; ++d.FrameIndex) {
    pc::Charge(Cost::Instr, kLoopPassInstr);
    StarWarsFrame(d.FrameIndex);
    if (pollEscape) PollEscape(kHeldByCrawl);
    if (d.FrameIndex == d.HoldCount) break;
  }
}

}  // namespace

void RenderPerspective() {
  pc::Charge(Cost::Call);
  const std::uint16_t pageA = Demo().PageA.seg;
  for (std::uint16_t q = kFirstQ; q <= kLastQ; ++q) {
    const std::uint16_t screenRow = static_cast<std::uint16_t>(q + kRowOffset);
    const std::uint16_t k = static_cast<std::uint16_t>(4 * (q - 19));
    const auto sy = static_cast<std::uint16_t>(RoundHalfEven(q * static_cast<pc::Real>(kRowFactor)));
    pc::Charge(Cost::Instr, kRowInstr);
    pc::Charge(Cost::FIld, 2);
    pc::Charge(Cost::FLd);
    pc::Charge(Cost::FDiv);
    pc::Charge(Cost::FMul);
    pc::Charge(Cost::FRndInt);
    pc::Charge(Cost::FIst);

    const auto rowStart = static_cast<std::uint16_t>(320 * sy);
    const auto screenStart = static_cast<std::uint16_t>(320 * screenRow);
    for (std::uint16_t r = 0; r <= kLastR; ++r) {
      pc::Charge(Cost::Instr, kColumnTestInstr);
      if (r > k / 2) continue;
      // The FPU's terms are r * t with t = 320 / k: taken as the exact fractions
      // (154k - 320r) / k and (153k + 320r) / k, which its results round the same way; at
      // k = 128 and 256, t is exact and halves occur.
      // Left: a negative term reads the end of the row above.
      const auto left = static_cast<std::int32_t>(pc::RoundHalfEvenQuotient(kLeftOrigin * k - kScaleNumerator * r, k));
      ChargeHalfPixel();
      pc::Poke(ScreenSeg, static_cast<std::uint16_t>(screenStart + kCentreColumn - r),
               pc::Peek(pageA, static_cast<std::uint16_t>(rowStart + left)));

      // Right: at r = 0 this write is the one that stays.
      const auto right = static_cast<std::int32_t>(pc::RoundHalfEvenQuotient(kRightOrigin * k + kScaleNumerator * r, k));
      ChargeHalfPixel();
      pc::Poke(ScreenSeg, static_cast<std::uint16_t>(screenStart + kCentreColumn + r),
               pc::Peek(pageA, static_cast<std::uint16_t>(rowStart + right)));
    }
  }
}

void StarWarsFrame(std::uint16_t a) {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  RenderPerspective();
  // Up by the feed height (2 rows on the Fast class, 6 otherwise); the next rows of PageB, from
  // row feed * a on, enter at the bottom.
  const auto feedBytes = static_cast<std::uint16_t>(320 * SpeedRow().crawlRowsPerStep);
  const auto keptBytes = static_cast<std::uint16_t>(kPageBytes - feedBytes);
  pc::Charge(Cost::Instr, kFeedInstr);
  pc::DOS().Move(d.PageA.seg, feedBytes, d.PageA.seg, 0, keptBytes);
  pc::DOS().Move(d.PageB.seg, static_cast<std::uint16_t>(feedBytes * a), d.PageA.seg, keptBytes, feedBytes);
}

void StarWarsScroll() {
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();

  SetMode13h();
  LoadBigFontB();
  AllocPage(d.PageA);
  AllocPage(d.PageB);
  ClearPage(d.PageA.seg);
  ClearPage(d.PageB.seg);

  // 301 stars in the default palette's white, x drawn before y.
  for (d.LoopIndex = 0; d.LoopIndex <= 300; ++d.LoopIndex) {
    pc::Charge(Cost::Instr, kLoopPassInstr);
    d.PosX = static_cast<std::int16_t>(dos.Random(320));
    d.PosY = static_cast<std::int16_t>(dos.Random(200));
    PlotPixel(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY), 15, ScreenSeg);
  }
  SetColour(254, 0, 0, 63);
  SetColour(2, 0, 0, 63);
  SetColour(1, 0, 0, 63);

  WriteTextPage(kPage1);
  d.HoldCount = SpeedRow().crawlHold;
  RollFrames(true);

  ClearPage(d.PageB.seg);
  WriteTextPage(kPage2);
  RollFrames(false);

  // Blank rows roll in behind the text.
  ClearPage(d.PageB.seg);
  d.HoldCount = SpeedRow().crawlLastHold;
  RollFrames(false);

  ReleaseBigFont();
  ReleasePage(d.PageA);
  ReleasePage(d.PageB);
  FadeToBlack();
}

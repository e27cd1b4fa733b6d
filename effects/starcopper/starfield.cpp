#include "effects/starcopper/starfield.h"

#include <cmath>
#include <cstdlib>

#include "assets/bigfont.h"
#include "assets/regions.h"
#include "display/mode13h.h"
#include "effects/starcopper/page_move.h"
#include "platform/pc.h"
#include "platform/real.h"
#include "services/pages.h"
#include "state/demo_state.h"

const char kGreetingsAnnouncement[] = "FINALLY, GREETINGS AND A CIRCLE SCROLL...                    ";

namespace {

using pc::Cost;

// The projection divides by this single-precision constant in extended precision.
constexpr std::int32_t kProjectionDivisor = 200;

// CPU work of the star loop besides the memory accesses and the x87 instructions, counted in
// simple instructions. A 16-bit IMUL is 9-22 clocks on a 386 and 13-26 on a 486, an IDIV about
// 27 on both: taken as 6 and 8 simple instructions. The 32-bit products go through the runtime's
// long multiply (a call and about a dozen instructions each).
constexpr std::uint32_t kImul = 6;
constexpr std::uint32_t kIdiv = 8;
constexpr std::uint32_t kLongMulInstr = 12;
// Star address (n * 6), loop step and bound.
constexpr std::uint32_t kStarLoopInstr = 6;
// Old position: two loads, two products, two stores, the centre sums, 320 * row + column, the
// compare with 31 and its jump.
constexpr std::uint32_t kOldPositionInstr = 4 + 2 * kImul + 4 + 2 + kImul + 2 + 2;
// New position: z + speed widened to 32 bits, the loads of x and y, the centre sums.
constexpr std::uint32_t kNewPositionInstr = 4 + 2 + 4;
// The four bounds tests, the colour (z div 150 + 6, capped), the offset, the zero test.
constexpr std::uint32_t kDrawTestInstr = 8 + 2 + kIdiv + 4 + kImul + 2 + 2;
// z advance and store, the test against 20000.
constexpr std::uint32_t kAdvanceInstr = 6;
// Speed: x*y, its absolute value, div 500, 5 - that, z div 150, the product, the store.
constexpr std::uint32_t kSpeedInstr = 2 + kImul + 3 + 1 + kIdiv + 2 + 1 + kIdiv + kImul + 2;
// ResetStar besides its projections and random calls: bounds tests, offset, the stores.
constexpr std::uint32_t kResetInstr = 8 + kImul + 2 + 9;
// A text driver's loop step.
constexpr std::uint32_t kTextLoopInstr = 4;

// x87: FILD of the product, FDIV by the single 200, then the runtime's Round (FRNDINT in the
// default mode, nearest with halves to even, and FISTP).
std::int32_t RoundQuotient(std::int32_t product) {
  pc::Charge(Cost::FLd);
  pc::Charge(Cost::FDiv);
  pc::Charge(Cost::FRndInt);
  pc::Charge(Cost::FIst);
  // The FPU's quotient is correctly rounded and exact at the halves (n + 1/2 when the product
  // is 100 more than a multiple of 200): the exact quotient rounds to the same integer.
  return static_cast<std::int32_t>(pc::RoundHalfEvenQuotient(product, kProjectionDivisor));
}

std::int16_t Wrap16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

std::uint16_t Offset(std::uint16_t column, std::uint16_t row) {
  return static_cast<std::uint16_t>(row * 320u + column);
}

std::int16_t RandomOffset() { return static_cast<std::int16_t>(pc::DOS().Random(100) - 50); }

void SetTextEntry() {
  DemoState& d = Demo();
  // Text in entry 254: blue on a colour monitor, white on a mono one.
  if (d.MonitorKind == 1) SetColour(254, 0, 0, 63);
  else SetColour(254, 63, 63, 63);
}

// Mode 13h, a new seed, the star palette, font A, the stars, a clear page and screen, entry 254.
void BeginLetterInterlude() {
  DemoState& d = Demo();
  SetMode13h();
  pc::DOS().Randomize();
  ReadPaletteBlock(assets::RegionNo(9).offset);
  LoadBigFontA();
  InitStars();
  AllocPage(d.PageA);
  ClearPage(d.PageA.seg);
  ClearPage(ScreenSeg);
  SetTextEntry();
}

void EndInterlude() {
  DemoState& d = Demo();
  ReleaseBigFont();
  ReleasePage(d.PageA);
}

}  // namespace

std::uint16_t ProjectStar(std::int32_t product, std::uint16_t centre) {
  return static_cast<std::uint16_t>(RoundQuotient(product) + centre);
}

std::uint8_t StarColour(std::int16_t z) {
  const int colour = z / 150 + 6;
  return static_cast<std::uint8_t>(colour > kNearStarColour ? kNearStarColour : colour);
}

void InitStars() {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  dos.Randomize();
  for (int n = 0; n < kStarCount; ++n) {
    pc::Charge(Cost::Instr, kStarLoopInstr + 6);
    Star& s = d.Stars[n];
    s.x = RandomOffset();
    s.y = RandomOffset();
    s.z = static_cast<std::int16_t>(dos.Random(900) + 200);
    d.StarSpeed[n] = 0;
  }
}

void ResetStar(std::uint16_t n) {
  pc::Charge(Cost::Call);
  pc::Charge(Cost::Instr, kResetInstr + kOldPositionInstr);
  DemoState& d = Demo();
  Star& s = d.Stars[n];
  // Where it stands, by the 16-bit products of the old-position rule.
  const auto column = static_cast<std::int16_t>(ProjectStar(Wrap16(s.x * s.z), kStarCentreX));
  const auto row = static_cast<std::int16_t>(ProjectStar(Wrap16(s.y * s.z), kStarCentreY));
  if (column > 0 && column < 320 && row > 0 && row < 200)
    pc::Poke(ScreenSeg, Offset(static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(row)), 0);
  s.x = RandomOffset();
  s.y = RandomOffset();
  s.z = static_cast<std::int16_t>(pc::DOS().Random(100) + 200);
}

void StepStars() {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  for (d.InnerIndex = 0; d.InnerIndex < kStarCount; ++d.InnerIndex) {
    const std::uint16_t n = d.InnerIndex;
    Star& s = d.Stars[n];
    pc::Charge(Cost::Instr, kStarLoopInstr);

    // 1. Erase the old position unless something brighter than a star is there. The products
    // wrap at 16 bits, and the offset is not bounded: the tail of the window is never shown.
    pc::Charge(Cost::Instr, kOldPositionInstr);
    const std::uint16_t oldColumn = ProjectStar(Wrap16(s.x * s.z), kStarCentreX);
    const std::uint16_t oldRow = ProjectStar(Wrap16(s.y * s.z), kStarCentreY);
    const std::uint16_t oldOffset = Offset(oldColumn, oldRow);
    if (pc::Peek(ScreenSeg, oldOffset) <= kNearStarColour) pc::Poke(ScreenSeg, oldOffset, 0);

    // 2. The new position, with 32-bit products.
    pc::Charge(Cost::Instr, kNewPositionInstr);
    pc::Charge(Cost::Call, 2);
    pc::Charge(Cost::Instr, 2 * kLongMulInstr);
    const std::int32_t scale = static_cast<std::int32_t>(s.z) + static_cast<std::int32_t>(d.StarSpeed[n]);
    const auto column = static_cast<std::int16_t>(ProjectStar(s.x * scale, kStarCentreX));
    const auto row = static_cast<std::int16_t>(ProjectStar(s.y * scale, kStarCentreY));

    // 3. Drawn on black only; off the screen or on its first row or column: a new star.
    pc::Charge(Cost::Instr, kDrawTestInstr);
    if (column >= 1 && column <= 319 && row >= 1 && row <= 199) {
      const std::uint8_t colour = StarColour(s.z);
      const std::uint16_t offset = Offset(static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(row));
      if (pc::Peek(ScreenSeg, offset) == 0) pc::Poke(ScreenSeg, offset, colour);
    } else {
      ResetStar(n);
    }

    // 4, 5. Outward; too far and it starts again near the centre.
    pc::Charge(Cost::Instr, kAdvanceInstr);
    s.z = static_cast<std::int16_t>(static_cast<std::uint16_t>(s.z) + d.StarSpeed[n]);
    if (s.z > kFarthestZ) ResetStar(n);

    // 6. Faster as it comes nearer, slower off the diagonals.
    pc::Charge(Cost::Instr, kSpeedInstr);
    const std::int16_t xy = Wrap16(s.x * s.y);
    const int slowdown = std::abs(static_cast<int>(xy)) / 500;
    d.StarSpeed[n] = static_cast<std::uint16_t>((5 - slowdown) * (s.z / 150));
  }
}

void StarText(std::uint16_t x, std::uint16_t y, std::string_view s) {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  const auto length = static_cast<std::uint16_t>(s.size() > 255 ? 255 : s.size());
  for (d.LoopIndex = 1; d.LoopIndex <= length; ++d.LoopIndex) {
    pc::Charge(Cost::Instr, kTextLoopInstr);
    // The letter's whole 16x16 cell, zeros included.
    DrawBigTextOpaque(static_cast<std::int16_t>(x + (d.LoopIndex - 1) * 16), static_cast<std::int16_t>(y),
                      s.substr(d.LoopIndex - 1, 1), d.PageA.seg);
    for (d.FrameIndex = 1; d.FrameIndex <= kFramesPerLetter; ++d.FrameIndex) {
      pc::Charge(Cost::Instr, kTextLoopInstr);
      StepStars();
      CopyPage(d.PageA.seg, ScreenSeg);
    }
  }
}

void StarScroll(std::string_view s) {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  const std::uint16_t page = d.PageA.seg;
  const FarPtr font = d.BigFontBuffer;
  const auto length = static_cast<std::uint16_t>(s.size() > 255 ? 255 : s.size());
  for (d.LoopIndex = 1; d.LoopIndex <= length; ++d.LoopIndex) {
    const auto code = static_cast<unsigned char>(s[d.LoopIndex - 1]);
    const auto glyph = static_cast<std::uint16_t>(font.ofs + (code - 32) * 256);
    for (d.PosX = 1; d.PosX <= 16; ++d.PosX) {
      pc::Charge(Cost::Instr, kTextLoopInstr);
      ShiftBandLeft(page);
      for (d.PosY = 100; d.PosY <= 115; ++d.PosY) {
        pc::Charge(Cost::Instr, kTextLoopInstr + 4);  // and the glyph byte's offset
        const std::uint8_t g =
            pc::Peek(font.seg, static_cast<std::uint16_t>(glyph + (d.PosX - 1) * 16 + (d.PosY - 100)));
        PlotPixel(319, static_cast<std::uint16_t>(d.PosY), g, page);
      }
      CopyPage(page, ScreenSeg);
      StepStars();
    }
    // The blank column between letters, with no starfield frame of its own.
    pc::Charge(Cost::Instr, kTextLoopInstr);
    ShiftBandLeft(page);
    for (d.PosY = 100; d.PosY <= 115; ++d.PosY) {
      pc::Charge(Cost::Instr, kTextLoopInstr);
      PlotPixel(319, static_cast<std::uint16_t>(d.PosY), 0, page);
    }
    CopyPage(page, ScreenSeg);
  }
}

void CopperInterlude() {
  BeginLetterInterlude();
  StarText(60, 50, "AND NOW SOME");
  StarText(5, 110, "COPPER VARIATIONS!");
  StarText(0, 0, "      ");
  EndInterlude();
}

void SurpriseInterlude() {
  BeginLetterInterlude();
  StarText(40, 50, "THE SURPRISE!!!");
  StarText(0, 100, "WASHMACHINE");
  StarText(0, 130, "WITHOUT CENTRIFUGE!");
  StarText(0, 0, "     ");
  EndInterlude();
}

void GreetingsInterlude() {
  DemoState& d = Demo();
  SetMode13h();
  ReadPaletteBlock(assets::RegionNo(9).offset);
  InitStars();
  LoadBigFontA();
  AllocPage(d.PageA);
  ClearPage(d.PageA.seg);  // the screen stays as the mode set left it
  SetTextEntry();
  StarScroll(kGreetingsAnnouncement);
  EndInterlude();
}

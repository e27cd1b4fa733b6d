#include "effects/dots/dot_scroller.h"

#include <cmath>

#include "display/mode13h.h"
#include "effects/dots/dot_font.h"
#include "effects/dots/real_round.h"
#include "platform/pc.h"
#include "state/demo_state.h"

const char kFirstScrollText[] = "       HUH! THIS SCROLL IS VERY FAST! THE FIRST PART IS THE VECTOR BOX!   ";
const char kSecondScrollText[] = "       MY FAVOURITE FIGURE IS A ---->   ";
const char kThirdScrollText[] = "        OH! AN OTHER SCROLL, BUT A HARDWARE ONE! FANTASTIC!   ";

// Round(3.1 k) as the 6-byte real accumulates it; the halves at k = 5, 15, 25, 35 fall as listed.
const std::uint8_t ColumnWaveIndex[39] = {3,  6,  9,  12, 16, 19, 22,  25,  28,  31,  34,  37,  40,
                                          43, 46, 50, 53, 56, 59, 62,  65,  68,  71,  74,  77,  81,
                                          84, 87, 90, 93, 96, 99, 102, 105, 108, 112, 115, 118, 121};

namespace {

constexpr int kFieldColumns = 39;
constexpr int kWindowColumns = 40;  // column 39 of the window has entries but no dots

}  // namespace

void DrawDot(std::int16_t x, std::int16_t y, std::uint8_t colour) {
  pc::Charge(pc::Cost::Call);
  // Three full rows across x - 2..x + 2 ...
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      pc::Charge(pc::Cost::Instr, 2);  // loop step and x + dx, y + dy
      PlotPixel(static_cast<std::uint16_t>(x + dx), static_cast<std::uint16_t>(y + dy), colour, ScreenSeg);
    }
  // ... then three full columns across y - 2..y + 2: the corners stay untouched.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      pc::Charge(pc::Cost::Instr, 2);  // loop step and x + dx, y + dy
      PlotPixel(static_cast<std::uint16_t>(x + dx), static_cast<std::uint16_t>(y + dy), colour, ScreenSeg);
    }
}

void ShiftDotTextMap() {
  pc::Charge(pc::Cost::Call);
  DemoState& d = Demo();
  // Pascal-style loops: the counters keep their last value, PosY 4 and PosX 399.
  for (d.PosY = 0;; ++d.PosY) {
    for (d.PosX = 1;; ++d.PosX) {
      d.DotTextMap[d.PosY][d.PosX - 1] = d.DotTextMap[d.PosY][d.PosX];
      pc::Charge(pc::Cost::RamReadByte);
      pc::Charge(pc::Cost::RamWriteByte);
      pc::Charge(pc::Cost::Instr, 4);
      if (d.PosX == kDotMapColumns - 1) break;
    }
    if (d.PosY == kDotMapRows - 1) break;
  }
}

void DotScrollFrame() {
  pc::Charge(pc::Cost::Call);
  WaitRetrace();
  DemoState& d = Demo();
  for (d.PosY = 0;; ++d.PosY) {
    for (d.PosX = 0;; ++d.PosX) {
      const auto index = static_cast<std::uint8_t>(d.PosY * kWindowColumns + d.PosX + 1);
      pc::Charge(pc::Cost::RamReadByte);
      pc::Charge(pc::Cost::Instr, 5);
      if (d.DotTextMap[d.PosY][d.PosX] != 0)
        SetColour(index, kDotOn, kDotOn, kDotOn);
      else
        SetColour(index, 0, 0, 0);
      if (d.PosX == kWindowColumns - 1) break;
    }
    if (d.PosY == kDotMapRows - 1) break;
  }
  ShiftDotTextMap();
}

void BuildDotWaves(std::uint16_t period) {
  DemoState& d = Demo();
  const Real step = Real{2} * kPi / static_cast<Real>(period);
  for (int i = 0; i < 128; ++i) {
    // Two sines per entry, one for each table, as the table builder writes them.
    pc::Charge(pc::Cost::FLd, 2);
    pc::Charge(pc::Cost::FMul, 4);
    pc::Charge(pc::Cost::FDiv, 2);
    pc::Charge(pc::Cost::FSinCos, 2);
    pc::Charge(pc::Cost::Instr, 8);
    const Real s = std::sin(step * static_cast<Real>(i));
    d.OuterWave[i] = static_cast<std::uint8_t>(RoundEven(10.0f * s) + 10);
    d.InnerWave[i] = static_cast<std::uint8_t>(RoundEven(5.0f * s) + 5);
  }
}

void LayDotField(DotLayout layout) {
  DemoState& d = Demo();
  d.ColumnPhase = 0;
  for (int k = 1; k <= kFieldColumns; ++k) {
    d.ColumnPhase += 3.1f;
    pc::Charge(pc::Cost::FLd);
    pc::Charge(pc::Cost::FAdd);
    pc::Charge(pc::Cost::FRndInt);
    pc::Charge(pc::Cost::FIst);
    const int i = ColumnWaveIndex[k - 1];
    const int outer = d.OuterWave[i];
    const int inner = d.InnerWave[i];
    const auto x = static_cast<std::int16_t>(8 * k);
    int y[kDotMapRows];
    if (layout == DotLayout::Spread) {
      y[0] = 84 - outer;
      y[1] = 92 - inner;
      y[2] = 100;
      y[3] = 108 + inner;
      y[4] = 116 + outer;
    } else {
      for (int r = 0; r < kDotMapRows; ++r) y[r] = 84 + 8 * r - outer;
    }
    pc::Charge(pc::Cost::Instr, 20);
    for (int r = 0; r < kDotMapRows; ++r)
      DrawDot(x, static_cast<std::int16_t>(y[r]), static_cast<std::uint8_t>(r * kWindowColumns + k));
  }
}

namespace {

// One palette scroller scene: mode set, the map, the waves, the field, 5 frames per character.
void RunDotScroller(const char* text, std::uint16_t period, DotLayout layout, bool blackFirst) {
  DemoState& d = Demo();
  SetMode13h();
  if (blackFirst) BlackPalette();  // the field is laid out unseen
  d.ScrollText.Assign(text);
  BuildDotTextMap(d.ScrollText);
  BuildDotWaves(period);
  LayDotField(layout);
  const unsigned frames = 5u * d.DotTextLength;
  for (d.FrameIndex = 0; d.FrameIndex < frames; ++d.FrameIndex) {
    pc::Charge(pc::Cost::Instr, 3);
    DotScrollFrame();
  }
}

}  // namespace

void FirstDotScroller() { RunDotScroller(kFirstScrollText, 128, DotLayout::Spread, true); }

void SecondDotScroller() { RunDotScroller(kSecondScrollText, 256, DotLayout::Spread, false); }

void ThirdDotScroller() { RunDotScroller(kThirdScrollText, 128, DotLayout::Wave, false); }

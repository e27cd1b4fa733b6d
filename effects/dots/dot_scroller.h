// Palette dot-matrix scrollers: 5 x 39 round dots drawn once, each in its own palette index; each
// frame only sets those entries white or black from the DotTextMap and moves the map one column.
#pragma once

#include <cstdint>

// The wave index of dot column k = 1..39 (ColumnPhase advanced by 3.1 per column, rounded as
// the 40-bit-mantissa real of the runtime rounds it).
extern const std::uint8_t ColumnWaveIndex[39];

enum class DotLayout : std::uint8_t {
  Spread,  // rows spread apart and together about row 2 at y = 100
  Wave,    // the whole field rises and falls as one
};

inline constexpr std::uint8_t kDotOn = 63;

// The 21 pixels of a 5x5 dot without its corners, on the screen, rows first, then columns.
void DrawDot(std::int16_t x, std::int16_t y, std::uint8_t colour);
// Every cell moves one column to the left; column 399 keeps its value.
void ShiftDotTextMap();
// Retrace; entries r*40 + c + 1 from map cells (r, c), c = 0..39; shift the map.
void DotScrollFrame();
// OuterWave[i] = Round(10 sin(2 pi i / period)) + 10, InnerWave[i] = Round(5 sin(...)) + 5.
void BuildDotWaves(std::uint16_t period);
// Draws dot (r, k) of the field at x = 8k in index 40r + k, at the layout's heights.
void LayDotField(DotLayout layout);

// The three scroller scenes: S4, the end of S5 (after the cube), S11.
void FirstDotScroller();
void SecondDotScroller();
void ThirdDotScroller();

// The texts of the three scrollers.
extern const char kFirstScrollText[];
extern const char kSecondScrollText[];
extern const char kThirdScrollText[];

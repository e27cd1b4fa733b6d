// Copper bars: nine palette entries in a bright-in-the-middle ramp of one primary colour. Six of
// them ride a sine over a picture whose colour indices encode a height, changing only the DAC.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kBarRamp[9] = {13, 26, 39, 52, 63, 52, 39, 26, 13};
inline constexpr std::uint8_t kBarErase = 6;
inline constexpr int kBarCount = 6;
inline constexpr std::uint16_t kBarSpacing = 4;

// Entries base + 1 .. base + 9 (wrapping past 255): type 0/3 red, 1/4 green, 2/5 blue, 6 black;
// any other type writes nothing.
void CopperBar(std::uint8_t base, std::uint8_t type);
// The WaveTable index of bar 0, 0..127 (the copper scenes' main counter).
std::uint16_t& BarPhase();
// One frame of the six bars: each erased where it stood and drawn one index further on.
void RollCopperBars();
// WaveTable[i] = Round(amplitude * sin(2i * pi / 128)) + amplitude for i = 0..127.
void FillCopperWave(std::int16_t amplitude);
// One entry of a copper sine table, Round(amplitude * sin(2i * pi / period)), charged as the
// loop computes it: FILD 2i, FLDPI, FMUL, FDIV period, FSIN, FMUL amplitude, Round.
std::int32_t CopperSineEntry(int i, float amplitude, float period);

enum class CopperFrame : std::uint8_t {
  Plain,    // bars, then the page copy
  Stencil,  // entry 0 blacked out first in every frame
  Rolling,  // the page rolls up HoldCount + 1 rows before its copy
};
// The frame loop the variations share: for FrameIndex 0..lastFrame, escape poll (PageA),
// retrace, bars, the variation's extra, CopyPage(PageA, ScreenSeg).
void CopperFrameLoop(std::uint16_t lastFrame, CopperFrame kind);

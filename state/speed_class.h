// The show's answer to slower machines: pauses, holds and step counts by SpeedClass.
// A hold count of N means N + 1 passes of its loop. Nothing else depends on the speed class.
#pragma once

#include <cstdint>

struct SpeedClassRow {
  std::uint16_t titleFadeStepMs;    // S1: pause after each of the 64 fade-in steps
  std::uint16_t titleHold;          // S1: HoldCount of each card's hold (10 ms a pass)
  std::uint16_t firstPictureHold;   // S2: HoldCount of the hold (10 ms a pass)
  std::uint16_t crawlHold;          // S3: HoldCount of the first and the second scroll
  std::uint16_t crawlLastHold;      // S3: HoldCount of the third scroll
  std::uint16_t crawlRowsPerStep;   // S3: rows moved per perspective step
  std::uint16_t wobblePauseMs;      // S6: pause before the wobble
  std::uint16_t wobbleHold;         // S6: HoldCount of the wobble (one frame a pass)
  std::uint8_t wobbleStep;          // S6: wobble step, kept in ScratchByte
  std::uint16_t pageRollHold;       // S10: HoldCount of the page rolls per frame, second half
  bool panBusyLoop;                 // S12: empty loop after each panning step, VideoMemoryKB 0..40
  std::uint16_t panEndPauseMs;      // S12: pause after the last pass
  std::uint16_t surpriseHold;       // S14: HoldCount of the hold (10 ms a pass)
  std::uint16_t greetingsPauseMs;   // S16: pause after each frame
};

// Rows for SpeedClass 1 (Slow), 2 (Medium) and 3 (Fast).
inline constexpr SpeedClassRow kSpeedClassTable[3] = {
    {20, 100, 1000, 32, 6, 6, 2000, 15, 20, 3, false, 3000, 3000, 70},
    {50, 200, 2000, 32, 6, 6, 3500, 50, 20, 2, false, 6000, 4000, 100},
    {50, 300, 3000, 99, 21, 2, 5000, 100, 15, 1, true, 9000, 5000, 200},
};

// The row of the SpeedClass answered at the setup (1..3; the setup never leaves another value).
const SpeedClassRow& SpeedRow();

// What a recording is made with: the ticks its timestamps count, and how the delivery file is
// coded.
#pragma once

#include <cstdint>

namespace host {

// How a delivery file is coded; 0 leaves the choice to the recorder (by the cores).
struct RecorderTuning {
  int h264Encoders = 0;  // encoders coding parts at once (1: one stream from one encoder)
  int partFrames = 0;    // a part ends after about this many frames
};

namespace recording {

// Timestamps count 25 dot clocks of 25.175 MHz: a 70 Hz frame lasts exactly 14368 of them, a
// 60 Hz VESA frame exactly 16800.
inline constexpr std::int64_t kTicksPerSecond = 1'007'000;

}  // namespace recording
}  // namespace host

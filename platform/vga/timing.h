// Video timings of the modes the show uses, as the VGA's clocks and CRTC totals give them.
#pragma once

#include <cstdint>

#include "platform/frame.h"

namespace pc {

struct VideoTiming {
  std::uint32_t dotClockHz;   // 25.175 MHz or 28.322 MHz
  std::uint16_t dotsPerLine;  // horizontal total in dots
  std::uint16_t activeDots;   // displayed dots of a line; display enable is off for the rest
  std::uint16_t totalLines;   // vertical total
  std::uint16_t displayLines; // displayed scan lines
  std::uint16_t vsyncStart;   // first line of the vertical sync pulse
  std::uint16_t vsyncEnd;     // first line after it

  // Start of scan line k (counted from the timing's epoch), in picoseconds after the epoch.
  Picos LineStart(std::uint64_t k) const;
  Picos FramePicos() const;  // rounded down; use LineStart for exact boundaries
};

// 80x25 text: 28.322 MHz, 900 dots x 449 lines, 400 displayed.
inline constexpr VideoTiming kTextTiming{28'322'000, 900, 720, 449, 400, 412, 414};
// Mode 13h and the unchained 320x200 mode: 25.175 MHz, 800 x 449, 400 displayed (70.086 Hz).
inline constexpr VideoTiming kMode13hTiming{25'175'000, 800, 640, 449, 400, 412, 414};
// 640x480 (VBE mode 101h): 25.175 MHz, 800 x 525, 480 displayed (59.94 Hz).
inline constexpr VideoTiming kVga480Timing{25'175'000, 800, 640, 525, 480, 490, 492};

}  // namespace pc

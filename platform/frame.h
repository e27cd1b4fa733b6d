// A finished picture as the monitor received it from the VGA's scan-out.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// Picosecond ticks of the virtual clock since power-on.
using Picos = std::uint64_t;
inline constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;

enum class DisplayMode : std::uint8_t {
  Text,      // mode 3: 720x400 (80x25 cells of 9x16 dots)
  Mode13h,   // chained 320x200, each row on two scan lines: 320x400
  Planar,    // unchained 320x200 (same timing and raster as mode 13h)
  Vesa101,   // 640x480 packed
};

const char* DisplayModeName(DisplayMode m);

struct Frame {
  std::uint64_t number = 0;   // displayed frames counted from 0 at power-on
  Picos time = 0;             // virtual time at which the last visible line was scanned out
  Picos duration = 0;         // length of one frame of this mode's timing
  DisplayMode mode = DisplayMode::Text;
  int width = 0;              // native raster: 720x400, 320x400 or 640x480
  int height = 0;
  // Pixel aspect (width:height of one raster pixel) that makes the raster fill a 4:3 screen.
  int aspectNum = 1;
  int aspectDen = 1;
  // Every line of it was drawn: rendering was on from the frame's first line to its last.
  // Otherwise rgb holds stale or partial pixels (a frame counted and timed only).
  bool drawn = true;
  // Its pixels are those of the frame handed on before it, byte for byte (nothing the beam drew
  // since then differed from what the rows already showed).
  bool unchanged = false;
  // Where its pixels may differ from those of the frame handed on before it: rows changedTop to
  // changedBottom - 1, columns changedLeft to changedRight - 1 (the whole raster for the first
  // frame; an empty area, top == bottom, when unchanged). Outside it they are those pixels.
  int changedTop = 0, changedBottom = 0, changedLeft = 0, changedRight = 0;
  std::vector<std::uint8_t> rgb;  // width*height*3 bytes, 8 bits per component

  const std::uint8_t* row(int y) const { return rgb.data() + static_cast<std::size_t>(y) * width * 3; }
};

// A key as the keyboard controller delivers it: the BIOS (character, scan code) pair.
// Keys without a character have ch == 0 (DOS reads them as 0, then the scan code).
struct KeyCode {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  bool operator==(const KeyCode&) const = default;
};

}  // namespace pc

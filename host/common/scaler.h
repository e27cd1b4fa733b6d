// The picture of a VGA monitor: every raster fills the same centred 4:3 area, scaled
// sharp-bilinear (nearest-neighbour up to an integer multiple per axis, then linear down to
// the exact size), so pixels stay crisp and evenly wide at any output size.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The largest 4:3 rectangle centred in an output of outW x outH pixels (empty when either is 0).
Rect FitFourByThree(int outW, int outH);

struct Prescale {
  int x = 1, y = 1;
  bool operator==(const Prescale&) const = default;
};

// Integer nearest-neighbour factors per axis: the smallest multiple of the source that is at
// least the destination (at least 1), limited so the prescaled size stays within maxSize.
// When the destination is an exact multiple the linear pass that follows is 1:1.
Prescale PrescaleFor(int srcW, int srcH, int dstW, int dstH, int maxSize = 16384);

// One axis of the sharp-bilinear mapping: output pixel i shows source pixels a and b mixed with
// weight w of b (0 <= w < 1); a == b where it lies wholly inside one source pixel.
struct Tap {
  int a = 0, b = 0;
  float w = 0;
};
std::vector<Tap> SharpBilinearTaps(int src, int dst, int prescale);

// Sharp-bilinear scaling of an RGB buffer on the CPU, as the window's renderer draws it: the
// screenshot's aspect-correct copy and the reference for the window tests.
std::vector<std::uint8_t> SharpBilinear(const std::uint8_t* rgb, int srcW, int srcH, int dstW,
                                        int dstH);

// The size of the aspect-correct copy of a screenshot: 4:3, its height the smallest multiple
// of the raster height that reaches 960 lines (1600x1200 for 400-line rasters, 1280x960 for 480).
Rect ScreenshotSize(int srcH);

}  // namespace host

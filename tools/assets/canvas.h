// Pixel canvas and palette for the default art: indexed pixels, 6-bit DAC levels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace assettool {

struct Rgb6 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb6&, const Rgb6&) = default;
};

// Mix of a and b, t from 0 (a) to 256 (b).
Rgb6 Mix(Rgb6 a, Rgb6 b, int t);

struct Palette {
  std::array<Rgb6, 256> entry{};
  // Entries first..first+count-1 run from a to b.
  void Ramp(int first, int count, Rgb6 a, Rgb6 b);
  // Entries first..first+count-1 follow the colour stops, spread evenly from the first to the last.
  void Gradient(int first, int count, const std::vector<Rgb6>& stops);
  // As Gradient, but closed: the entry after the last leads back into the first stop.
  void CyclicGradient(int first, int count, const std::vector<Rgb6>& stops);
  std::vector<std::uint8_t> Bytes() const;
};

struct Point {
  int x = 0, y = 0;
};

class Canvas {
 public:
  Canvas(int width, int height, std::uint8_t fill = 0);
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t Get(int x, int y) const;  // 0 outside
  void Set(int x, int y, std::uint8_t c);  // clipped
  std::uint8_t* Row(int y) { return &pixels_[static_cast<std::size_t>(y) * width_]; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  void FillRect(int x0, int y0, int x1, int y1, std::uint8_t c);  // inclusive corners
  void FillEllipse(int cx, int cy, int rx, int ry, std::uint8_t c);
  // Polygon fill by the even-odd rule, vertices in 1/16 pixel.
  void FillPolygon16(const std::vector<Point>& v, std::uint8_t c);
  void FillPolygon(const std::vector<Point>& v, std::uint8_t c);
  // A line of the given width (square-ish pen), end points in whole pixels.
  void ThickLine(int x0, int y0, int x1, int y1, int width, std::uint8_t c);

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

// Ordered 4x4 dither: picks one of `levels` consecutive indexes from `base`, for an intensity
// v in 0..65535 spread over the levels, at pixel (x, y).
std::uint8_t DitherLevel(int base, int levels, std::int32_t v, int x, int y);

}  // namespace assettool

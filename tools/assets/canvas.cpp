/*
 * Draws shapes into an array of palette indexes and builds the 256-colour palette those indexes
 * refer to. Each shape works out which pixels it covers and passes them to Set, which clips, so
 * shapes may hang over the edges. The gradients write blended colours into a run of consecutive
 * entries, and DitherLevel picks an index from such a run, so its base and levels have to match
 * the first and count used for the palette.
 */
#include "tools/assets/canvas.h"

#include <algorithm>
#include <cstdlib>

#include "tools/assets/fixmath.h"

namespace assettool {

Rgb6 Mix(Rgb6 a, Rgb6 b, int t) {
  // Adding 128 before the shift rounds to the nearest level, and t = 0 and t = 256 give p and q
  // exactly.
  auto m = [t](int p, int q) { return static_cast<std::uint8_t>((p * (256 - t) + q * t + 128) >> 8); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

void Palette::Ramp(int first, int count, Rgb6 a, Rgb6 b) { Gradient(first, count, {a, b}); }

void Palette::Gradient(int first, int count, const std::vector<Rgb6>& stops) {
  const int segments = static_cast<int>(stops.size()) - 1;
  for (int i = 0; i < count; ++i) {
    if (segments == 0 || count == 1) {
      entry[static_cast<std::size_t>(first + i)] = stops.front();
      continue;
    }
    // The high part is the segment, the low eight bits the mix. With 40 entries and 5 stops, entry
    // 39 gives 1024; the min below holds s at 3, so t is 256 and the last stop is met exactly.
    const int pos = i * segments * 256 / (count - 1);  // 0 .. segments*256
    const int s = std::min(pos >> 8, segments - 1);
    entry[static_cast<std::size_t>(first + i)] =
        Mix(stops[static_cast<std::size_t>(s)], stops[static_cast<std::size_t>(s) + 1], pos - s * 256);
  }
}

void Palette::CyclicGradient(int first, int count, const std::vector<Rgb6>& stops) {
  const int n = static_cast<int>(stops.size());
  for (int i = 0; i < count; ++i) {
    // Dividing by count, not count - 1, leaves the step back to the first stop for the wrap. With
    // 128 entries and 4 stops, entry 127 gives 1016: 248/256 of the way from stop 3 to stop 0.
    const int pos = i * n * 256 / count;
    const int s = pos >> 8;
    entry[static_cast<std::size_t>(first + i)] =
        Mix(stops[static_cast<std::size_t>(s)], stops[static_cast<std::size_t>((s + 1) % n)], pos - s * 256);
  }
}

std::vector<std::uint8_t> Palette::Bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(768);
  for (const Rgb6& e : entry) {
    out.push_back(e.r);
    out.push_back(e.g);
    out.push_back(e.b);
  }
  return out;
}

Canvas::Canvas(int width, int height, std::uint8_t fill)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

std::uint8_t Canvas::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void Canvas::Set(int x, int y, std::uint8_t c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, std::uint8_t c) {
  for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) Set(x, y, c);
}

void Canvas::FillEllipse(int cx, int cy, int rx, int ry, std::uint8_t c) {
  if (rx <= 0 || ry <= 0) return;
  // The ellipse test is multiplied out to avoid division, and the products of four radii need 64
  // bits.
  const std::int64_t rx2 = std::int64_t{rx} * rx, ry2 = std::int64_t{ry} * ry;
  for (int dy = -ry; dy <= ry; ++dy)
    for (int dx = -rx; dx <= rx; ++dx)
      if (dx * dx * ry2 + dy * dy * rx2 <= rx2 * ry2) Set(cx + dx, cy + dy, c);
}

void Canvas::FillPolygon16(const std::vector<Point>& v, std::uint8_t c) {
  if (v.size() < 3) return;
  int ymin = v[0].y, ymax = v[0].y;
  for (const Point& p : v) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  std::vector<int> xs;
  for (int y = std::max(0, ymin >> 4); y <= std::min(height_ - 1, (ymax >> 4) + 1); ++y) {
    const int sy = y * 16 + 8;  // sample at the pixel centre
    xs.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Point a = v[i], b = v[(i + 1) % v.size()];
      // One end counts as inside and the other as outside, so a vertex on the sample row is not
      // counted twice where an edge passes through it. Horizontal edges fail both tests, which
      // also keeps the divisor below from being zero.
      if ((a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy)) {
        const std::int64_t x = a.x + std::int64_t{b.x - a.x} * (sy - a.y) / (b.y - a.y);
        xs.push_back(static_cast<int>(x));
      }
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Pixels whose centre lies inside [xs[i], xs[i+1]).
      const int x0 = (xs[i] - 8 + 15) >> 4;
      // The right end is excluded. Crossings at 24 and 56 fill pixels 1 and 2, with centres 24 and
      // 40, but not pixel 3, whose centre is 56.
      const int x1 = ((xs[i + 1] - 8 + 15) >> 4) - 1;
      for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
  }
}

void Canvas::FillPolygon(const std::vector<Point>& v, std::uint8_t c) {
  std::vector<Point> s;
  s.reserve(v.size());
  // Whole coordinates are moved to pixel centres. As right and bottom ends are excluded, a square
  // from (0,0) to (2,2) fills pixels 0 and 1 each way.
  for (const Point& p : v) s.push_back({p.x * 16 + 8, p.y * 16 + 8});
  FillPolygon16(s, c);
}

void Canvas::ThickLine(int x0, int y0, int x1, int y1, int width, std::uint8_t c) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int steps = std::max(dx, dy);
  // An even width puts the extra pixel to the right and below: width 4 covers -1 to 2.
  const int lo = -(width - 1) / 2, hi = width / 2;
  for (int i = 0; i <= steps; ++i) {
    // Doubling and adding steps with the sign of the direction rounds to the nearest pixel, halves
    // away from the start, because the division truncates towards zero. A line of zero length has
    // steps = 0 and must skip the division.
    const int x = steps == 0 ? x0 : x0 + ((x1 - x0) * i * 2 + (x1 > x0 ? steps : -steps)) / (2 * steps);
    const int y = steps == 0 ? y0 : y0 + ((y1 - y0) * i * 2 + (y1 > y0 ? steps : -steps)) / (2 * steps);
    for (int oy = lo; oy <= hi; ++oy)
      for (int ox = lo; ox <= hi; ++ox) Set(x + ox, y + oy, c);
  }
}

std::uint8_t DitherLevel(int base, int levels, std::int32_t v, int x, int y) {
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  v = Clamp(v, 0, 65535);
  // Position within the levels in 1/16 steps.
  const std::int64_t scaled = std::int64_t{v} * (levels - 1) * 16 / 65535;
  int level = static_cast<int>(scaled >> 4);
  // The low four bits say how many sixteenths of the way to the next level v lies. With 16 levels,
  // v = 32768 gives 120, which is level 7 and fraction 8; the eight cells holding 0 to 7 move up
  // to level 8, half of each 4x4 tile.
  if ((scaled & 15) > kBayer[y & 3][x & 3]) ++level;
  return static_cast<std::uint8_t>(base + std::min(level, levels - 1));
}

}  // namespace assettool

/*
 * Draws glowing strokes and a dithered fade straight into a palette canvas, using integer
 * arithmetic throughout. Stroke coordinates are in sixteenths of a pixel, while canvas positions
 * are whole pixels. The functions share no state, so each picture decides the order, and later
 * drawing works on the pixels already there.
 */
#include "tools/assets/art_common.h"

#include <algorithm>
#include <climits>

#include "tools/assets/fixmath.h"

namespace assettool {

void DrawNeon(Canvas& canvas, const std::vector<Segment>& strokes, const NeonTube& tube) {
  if (strokes.empty()) return;
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  for (const Segment& s : strokes) {
    x0 = std::min({x0, s.a.x, s.b.x});
    y0 = std::min({y0, s.a.y, s.b.y});
    x1 = std::max({x1, s.a.x, s.b.x});
    y1 = std::max({y1, s.a.y, s.b.y});
  }
  // The extra pixel makes up for the truncating divisions, so the box doesn't clip the glow.
  const int pad = tube.reach / 16 + 1;
  for (int y = std::max(0, y0 / 16 - pad); y <= std::min(canvas.height() - 1, y1 / 16 + pad); ++y) {
    for (int x = std::max(0, x0 / 16 - pad); x <= std::min(canvas.width() - 1, x1 / 16 + pad); ++x) {
      const std::int64_t d2 = StrokeDistance2(strokes, x, y);
      if (d2 >= std::int64_t{tube.reach} * tube.reach) continue;
      const int d = static_cast<int>(Isqrt(static_cast<std::uint64_t>(d2)));
      std::int32_t v;
      if (d <= tube.core) {
        v = 65535;
      } else {
        // Never divides by zero: d is below reach and above core here.
        const std::int64_t f = std::int64_t{tube.reach - d} * 65535 / (tube.reach - tube.core);  // 0..65535
        // Squaring steepens the falloff: with core 24 and reach 160, d = 92 gives f = 32767 and v
        // = 15359.
        v = static_cast<std::int32_t>(f * f / 65535 * 15 / 16);  // the glow stays below the core
      }
      const std::uint8_t c = DitherLevel(tube.base - 1, tube.levels + 1, v, x, y);
      if (c < tube.base) continue;  // fainter than the first step: the background shows
      const std::uint8_t old = canvas.Get(x, y);
      if (old >= tube.base && old < tube.base + tube.levels && old >= c) continue;
      canvas.Set(x, y, c);
    }
  }
}

int StrokeTextWidth(std::string_view text, int pitch) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * 8 * pitch - 2 * pitch;
}

void FadeBottomToBlack(Canvas& canvas, int rows) {
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int h = canvas.height();
  for (int i = 0; i < rows; ++i) {
    const int y = h - rows + i;
    // With 8 rows the first gets 2, blackening thresholds 0 and 1; the last gets 16, above every
    // threshold.
    const int amount = (i + 1) * 16 / rows;  // 1..16 of 16
    for (int x = 0; x < canvas.width(); ++x)
      if (kBayer[y & 3][x & 3] < amount) canvas.Set(x, y, 0);
  }
}

std::int64_t SegmentDistance2(std::int64_t px, std::int64_t py, std::int64_t ax, std::int64_t ay, std::int64_t bx,
                              std::int64_t by) {
  const std::int64_t dx = bx - ax, dy = by - ay, wx = px - ax, wy = py - ay;
  const std::int64_t len2 = dx * dx + dy * dy, t = dx * wx + dy * wy;
  // A zero-length segment counts as a point, which also keeps len2 nonzero for the division below.
  if (len2 == 0 || t <= 0) return wx * wx + wy * wy;
  if (t >= len2) return (px - bx) * (px - bx) + (py - by) * (py - by);
  const std::int64_t cross = dx * wy - dy * wx;
  return cross * cross / len2;
}

}  // namespace assettool

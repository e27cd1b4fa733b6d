// The wobbled picture: the crew's chrome name over a striped sunset, mountains and a grid floor,
// all lines and edges so that every shifted row and column shows.
#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

namespace {
// The ranges do not overlap, and DitherLevel returns indexes from base to base + levels - 1, so
// lengthening one range means moving those after it. Entries outside the ranges, 0 among them,
// keep the black default of Rgb6.
constexpr int kSky = 1, kSkyLevels = 40;        // 1..40
constexpr int kSun = 41, kSunLevels = 32;       // 41..72
constexpr int kRock = 73, kRockLevels = 16;     // 73..88
constexpr int kGrid = 89, kGridLevels = 16;     // 89..104
constexpr int kFloor = 105, kFloorLevels = 16;  // 105..120
constexpr int kChrome = 121, kChromeLevels = 32;  // 121..152
constexpr int kEdge = 153;                        // 153..156 outline
constexpr int kStar = 160, kStarLevels = 6;
}  // namespace

Art MakeWobblePicture() {
  Art art{Canvas(320, 200), Palette{}};
  Palette& p = art.palette;
  p.Gradient(kSky, kSkyLevels, {{1, 0, 8}, {10, 2, 24}, {30, 4, 36}, {52, 14, 40}, {63, 30, 36}});
  p.Gradient(kSun, kSunLevels, {{63, 60, 20}, {63, 40, 10}, {63, 18, 24}, {50, 6, 40}});
  p.Gradient(kRock, kRockLevels, {{2, 0, 8}, {12, 2, 24}, {40, 10, 56}});
  p.Gradient(kGrid, kGridLevels, {{10, 0, 20}, {40, 4, 50}, {63, 30, 63}});
  p.Gradient(kFloor, kFloorLevels, {{1, 0, 4}, {8, 0, 16}});
  // White drops to dark brown within one of the five segments, about six entries, which gives the
  // hard break in the middle of each letter.
  p.Gradient(kChrome, kChromeLevels, {{8, 20, 44}, {30, 48, 63}, {63, 63, 63}, {36, 16, 8}, {60, 40, 16}, {63, 60, 40}});
  p.Gradient(kEdge, 4, {{0, 0, 0}, {8, 2, 16}});
  p.Gradient(kStar, kStarLevels, {{20, 20, 30}, {63, 63, 63}});
  Canvas& c = art.picture;
  const int horizon = 128;

  for (int y = 0; y < horizon; ++y)
    for (int x = 0; x < 320; ++x) c.Set(x, y, DitherLevel(kSky, kSkyLevels, y * 65535 / horizon, x, y));
  Rng rng(386);
  for (int i = 0; i < 90; ++i) {
    const int x = rng.Range(0, 319), y = rng.Range(0, 70);
    c.Set(x, y, static_cast<std::uint8_t>(kStar + rng.Range(0, kStarLevels - 1)));
  }
  // The sun, cut by bands that widen towards the horizon.
  const int sx = 160, sy = 100, sr = 52;
  for (int y = sy - sr; y < horizon; ++y) {
    const int from_top = y - (sy - sr);
    // Counted from row 80, each block of 9 rows opens with a gap one row wider than the last: rows
    // 89 and 90, then 98 to 100, then 107 to 110. The test y > 80 keeps row 80 itself solid.
    const bool gap = y > sy - 20 && ((y - (sy - 20)) % 9) < 1 + (y - (sy - 20)) / 9;
    if (gap) continue;
    for (int x = sx - sr; x <= sx + sr; ++x) {
      const int dx = x - sx, dy = y - sy;
      if (dx * dx + dy * dy <= sr * sr) c.Set(x, y, DitherLevel(kSun, kSunLevels, from_top * 65535 / (horizon - sy + sr), x, y));
    }
  }
  // Mountains with lit ridges on both sides.
  for (int x = 0; x < 320; ++x) {
    const int d = x < 160 ? 160 - x : x - 160;
    // The ridge climbs away from the centre, from 3 rows at d = 60 to 36 rows at the left border,
    // plus noise. Below d = 60 the added 200 puts top under the horizon, so the loop over y does
    // not run and the sun stays uncovered.
    const int top = horizon - Clamp(d - 50, 0, 200) * 36 / 110 - ValueNoise(x, 0, 17, 21) * 14 / 65535 +
                    (d < 60 ? 200 : 0);
    for (int y = std::max(top, 0); y < horizon; ++y) {
      const int shade = (y - top) < 2 ? 65535 : Clamp(40000 - (y - top) * 2000 + (ValueNoise(x, y, 6, 2) - 32768) / 2, 0, 65535);
      c.Set(x, y, DitherLevel(kRock, kRockLevels, shade, x, y));
    }
  }
  // The grid floor: lines running to the sun and cross lines closing in towards the horizon.
  for (int y = horizon; y < 200; ++y) {
    const int dz = y - horizon + 1;
    for (int x = 0; x < 320; ++x) {
      const int u = (x - 160) * 64 / dz;  // floor coordinate across, 1/64 grid units
      const int z = 4096 / dz;            // depth
      // Neighbouring pixels lie about 64 / dz units apart, so the 48 / dz term adds roughly three
      // quarters of a pixel and keeps far lines from dropping out. Adding 4096, a multiple of 64,
      // leaves the masked value as it is.
      const bool vline = ((u + 4096 + 16) & 63) < 4 + 48 / dz;
      // A cross line falls where the depth has just passed a multiple of 32. Row 159 has dz = 32
      // and z = 128, remainder 0, so it is lit; row 160 has z = 124, remainder 28, over the limit
      // of 3.
      const bool hline = (z & 31) < 2 + 60 / dz;
      std::uint8_t v = DitherLevel(kFloor, kFloorLevels, 65535 - dz * 900, x, y);
      if (vline || hline) v = DitherLevel(kGrid, kGridLevels, Clamp(dz * 1500 + 20000, 0, 65535), x, y);
      c.Set(x, y, v);
    }
  }
  c.FillRect(0, horizon, 319, horizon, kGrid + kGridLevels - 1);

  // The crew's name in chrome, outlined.
  const char* name = "VELDRAN";
  const int scale = 2, x0 = 160 - 7 * 16, y0 = 14;
  // All outlines go down before any chrome. In a single pass the outline of a later dot or letter
  // would overwrite chrome already drawn.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 7; ++i) {
      const GlyphMask m = GlyphShape(name[i]);
      for (int r = 0; r < 16; ++r)
        for (int col = 0; col < 16; ++col) {
          if (!m[static_cast<std::size_t>(r * 16 + col)]) continue;
          for (int ky = 0; ky < scale; ++ky)
            for (int kx = 0; kx < scale; ++kx) {
              const int x = x0 + i * 32 + col * scale + kx, y = y0 + r * scale + ky;
              if (pass == 0) {
                for (int oy = -1; oy <= 2; ++oy)
                  for (int ox = -1; ox <= 2; ++ox) c.Set(x + ox, y + oy, static_cast<std::uint8_t>(kEdge + (oy > 0)));
              } else {
                // The letters are 32 rows high, so the last row gives 31 * 65535 / 30, above the
                // range; DitherLevel clamps it to the top level.
                c.Set(x, y, DitherLevel(kChrome, kChromeLevels, (y - y0) * 65535 / 30, x, y));
              }
            }
        }
    }
  const int crew = StrokeTextWidth("CREW", 2);
  DrawNeon(c, TextStrokes("CREW", 160 - crew / 2, 52, 2), NeonTube{kGrid, kGridLevels, 12, 40});
  FadeBottomToBlack(c, 4);
  return art;
}

}  // namespace assettool

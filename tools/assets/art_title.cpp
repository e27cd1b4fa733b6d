// The title picture: the lagoon at night, the show's name in neon over the water.
#include <algorithm>

#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

namespace {

constexpr int kW = 640, kH = 480, kHorizon = 318;
// Palette plan.
constexpr int kSky = 1, kSkyLevels = 56;        // 1..56 night sky, dark at the top
constexpr int kWater = 57, kWaterLevels = 32;   // 57..88 water
constexpr int kPink = 96, kPinkLevels = 32;     // 96..127 pink tube
constexpr int kCyan = 128, kCyanLevels = 32;    // 128..159 cyan tube
constexpr int kStar = 160, kStarLevels = 8;     // 160..167 stars
constexpr int kMoon = 168, kMoonLevels = 16;    // 168..183 moon and its glow
constexpr int kLand = 184, kLandLevels = 8;     // 184..191 hills and palms
constexpr int kPinkRef = 192, kPinkRefLevels = 16;  // 192..207 reflected pink
constexpr int kCyanRef = 208, kCyanRefLevels = 16;  // 208..223 reflected cyan
constexpr int kMoonRef = 224, kMoonRefLevels = 8;   // 224..231 reflected moon
constexpr int kWhite = 232, kWhiteLevels = 16;      // 232..247 the crew's name

void Palm(Canvas& c, int x, int y, int height, int lean, std::uint8_t colour) {
  // A curved trunk of stacked discs, thinning upwards, and fronds as drooping thick lines.
  int tx = x, ty = y;
  for (int i = 0; i <= height; i += 2) {
    tx = x + lean * i * i / (height * height);
    ty = y - i;
    const int r = 7 - 4 * i / height;
    c.FillEllipse(tx, ty, r, 2, colour);
  }
  const int fronds[][3] = {{-70, -10, 30}, {-55, 18, 38}, {-30, 34, 30}, {0, -26, 8},
                           {30, 34, 30},  {55, 18, 38},  {70, -10, 30}, {-20, -22, 14}, {20, -22, 14}};
  for (const auto& f : fronds) {
    const int ex = tx + f[0], ey = ty + f[1];
    // A drooping arc in a few pieces, getting thinner.
    int px = tx, py = ty;
    for (int s = 1; s <= 6; ++s) {
      const int qx = tx + (ex - tx) * s / 6;
      const int qy = ty + (ey - ty) * s / 6 - f[2] * s * (6 - s) / 36 * (f[1] < 0 ? 0 : 1) + f[2] * s * s / 72;
      c.ThickLine(px, py, qx, qy, s < 4 ? 5 : 3, colour);
      // Leaflets hanging off the frond.
      c.ThickLine(qx, qy, qx + (qx - px) / 3, qy + 9, 2, colour);
      px = qx;
      py = qy;
    }
  }
  c.FillEllipse(tx, ty + 2, 6, 5, colour);
}

}  // namespace

Art MakeTitlePicture() {
  Art art{Canvas(kW, kH), Palette{}};
  Palette& p = art.palette;
  p.Gradient(kSky, kSkyLevels, {{1, 1, 8}, {4, 2, 16}, {12, 4, 26}, {26, 8, 34}, {44, 14, 40}});
  p.Gradient(kWater, kWaterLevels, {{0, 0, 2}, {2, 3, 12}, {6, 8, 22}, {14, 10, 30}});
  p.Gradient(kPink, kPinkLevels, {{14, 3, 22}, {36, 6, 36}, {60, 12, 46}, {63, 34, 56}, {63, 58, 63}});
  p.Gradient(kCyan, kCyanLevels, {{2, 8, 22}, {0, 28, 44}, {6, 52, 63}, {36, 63, 63}, {60, 63, 63}});
  p.Gradient(kStar, kStarLevels, {{16, 16, 28}, {63, 63, 63}});
  p.Gradient(kMoon, kMoonLevels, {{12, 6, 26}, {30, 24, 38}, {58, 56, 50}, {63, 63, 58}});
  p.Gradient(kLand, kLandLevels, {{0, 0, 0}, {6, 2, 12}});
  p.Gradient(kPinkRef, kPinkRefLevels, {{8, 3, 20}, {36, 8, 36}, {58, 20, 48}});
  p.Gradient(kCyanRef, kCyanRefLevels, {{2, 6, 20}, {2, 30, 44}, {20, 56, 60}});
  p.Gradient(kMoonRef, kMoonRefLevels, {{10, 10, 24}, {50, 50, 48}});
  p.Gradient(kWhite, kWhiteLevels, {{16, 6, 30}, {44, 36, 58}, {63, 63, 63}});
  p.entry[255] = {63, 63, 63};
  Canvas& c = art.picture;

  // Sky: darker towards the top, the city glow low over the horizon.
  for (int y = 0; y < kHorizon; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::int32_t v = y * y / kHorizon * 65535 / kHorizon;
      c.Set(x, y, DitherLevel(kSky, kSkyLevels, v + (ValueNoise(x, y, 64, 7) - 32768) / 12, x, y));
    }
  // Stars, sparser near the glowing horizon.
  Rng rng(1995);
  for (int i = 0; i < 420; ++i) {
    const int x = rng.Range(0, kW - 1), y = rng.Range(0, kHorizon - 60);
    if (rng.Below(kHorizon) < static_cast<std::uint32_t>(y)) continue;
    const int b = rng.Range(1, kStarLevels - 1);
    c.Set(x, y, static_cast<std::uint8_t>(kStar + b));
    if (b >= kStarLevels - 2 && rng.Below(3) == 0) {
      c.Set(x - 1, y, kStar + 2);
      c.Set(x + 1, y, kStar + 2);
      c.Set(x, y - 1, kStar + 2);
      c.Set(x, y + 1, kStar + 2);
    }
  }
  // The moon, a crescent with a soft halo.
  const int mx = 590, my = 44, mr = 22;
  for (int y = std::max(0, my - 70); y <= my + 70; ++y)
    for (int x = mx - 70; x <= mx + 70; ++x) {
      const int dx = x - mx, dy = y - my;
      const int d = static_cast<int>(Isqrt(static_cast<std::uint64_t>(dx * dx + dy * dy) * 256));  // 1/16 px
      if (d <= mr * 16) {
        const int sx = x - (mx - 12), sy = y - (my - 8);
        const bool shadow = sx * sx + sy * sy < (mr - 3) * (mr - 3);
        const std::int32_t v = shadow ? 14000 : 65535 - d * 900 / mr;
        c.Set(x, y, DitherLevel(kMoon, kMoonLevels, shadow ? v : std::max(v, 52000), x, y));
      } else if (d < 70 * 16) {
        const std::int64_t f = std::int64_t{70 * 16 - d} * 65535 / ((70 - mr) * 16);
        const std::uint8_t h = DitherLevel(kMoon - 1, 6, static_cast<std::int32_t>(f * f / 65535), x, y);
        if (h >= kMoon) c.Set(x, y, h);
      }
    }

  // The far shore: hills along the horizon.
  for (int x = 0; x < kW; ++x) {
    const int top = kHorizon - 6 - ValueNoise(x, 0, 90, 3) * 34 / 65535 - ValueNoise(x, 0, 23, 4) * 8 / 65535;
    for (int y = top; y < kHorizon; ++y) c.Set(x, y, DitherLevel(kLand, kLandLevels, (y - top) * 65535 / 40, x, y));
  }

  // Palms on both shores, in front of the hills and behind the sign.
  Palm(c, 36, kHorizon + 4, 190, 40, kLand);
  Palm(c, 96, kHorizon + 4, 110, -24, kLand);
  Palm(c, 610, kHorizon + 4, 160, -36, kLand);

  // The sign: NEON in pink over LAGOON in cyan, framed by a cyan tube, the crew below in white.
  const int pitch = 9;
  const int neon_w = StrokeTextWidth("NEON", pitch), lagoon_w = StrokeTextWidth("LAGOON", pitch);
  const int nx = (kW - neon_w) / 2, lx = (kW - lagoon_w) / 2;
  const int ny = 52, ly = 148;
  const NeonTube pink{kPink, kPinkLevels, 30, 190};
  const NeonTube cyan{kCyan, kCyanLevels, 30, 190};
  DrawNeon(c, TextStrokes("NEON", nx, ny, pitch), pink);
  DrawNeon(c, TextStrokes("LAGOON", lx, ly, pitch), cyan);
  {
    // Frame tube with cut corners around both words.
    const int fx0 = lx - 36, fx1 = lx + lagoon_w + 36, fy0 = ny - 30, fy1 = ly + 6 * pitch + 30, k = 16;
    const Point pts[] = {{fx0 + k, fy0}, {fx1 - k, fy0}, {fx1, fy0 + k}, {fx1, fy1 - k},
                         {fx1 - k, fy1}, {fx0 + k, fy1}, {fx0, fy1 - k}, {fx0, fy0 + k}};
    std::vector<Segment> frame;
    for (int i = 0; i < 8; ++i) {
      const Point a = pts[i], b = pts[(i + 1) % 8];
      // Leave a gap in the top and bottom for the tube ends, as real neon is bent.
      frame.push_back({{a.x * 16 + 8, a.y * 16 + 8}, {b.x * 16 + 8, b.y * 16 + 8}});
    }
    DrawNeon(c, frame, NeonTube{kPink, kPinkLevels, 14, 110});
  }
  const int crew_pitch = 3;
  const int cw = StrokeTextWidth("VELDRAN CREW", crew_pitch);
  DrawNeon(c, TextStrokes("VELDRAN CREW", (kW - cw) / 2, 266, crew_pitch), NeonTube{kWhite, kWhiteLevels, 14, 72});


  // Water: dark, with ripples that break up the mirrored sky, sign and moon.
  for (int y = kHorizon; y < kH; ++y) {
    const int depth = y - kHorizon;  // 0 at the horizon
    const int wave_amp = 1 + depth / 14;
    for (int x = 0; x < kW; ++x) {
      const int phase = (x * 90 + y * y * 37) & 0xFFFF;
      const int ripple = Sin(phase + ValueNoise(x, y * 4, 40, 11)) * wave_amp / kOne;
      const int my2 = 2 * kHorizon - y - 1 + ripple / 2;
      const int mx2 = x + ripple;
      const std::uint8_t m = (my2 >= 0 && my2 < kHorizon) ? c.Get(Clamp(mx2, 0, kW - 1), my2) : 0;
      const int band = (Sin(y * y * 53 + ValueNoise(x, y, 24, 5)) > -12000);  // gaps between ripples
      std::int32_t base = 62000 - depth * 65535 / (kH - kHorizon) + (ValueNoise(x, y * 6, 48, 9) - 32768) / 5;
      std::uint8_t out = DitherLevel(kWater, kWaterLevels, base, x, y);
      if (band) {
        if (m >= kPink && m < kPink + kPinkLevels) {
          out = static_cast<std::uint8_t>(kPinkRef + (m - kPink) * kPinkRefLevels / kPinkLevels);
        } else if (m >= kCyan && m < kCyan + kCyanLevels) {
          out = static_cast<std::uint8_t>(kCyanRef + (m - kCyan) * kCyanRefLevels / kCyanLevels);
        } else if ((m >= kMoon && m < kMoon + kMoonLevels) || (m >= kStar + 5 && m < kStar + kStarLevels)) {
          out = static_cast<std::uint8_t>(kMoonRef + (m >= kMoon ? (m - kMoon) * kMoonRefLevels / kMoonLevels : 4));
        } else if (m >= kWhite && m < kWhite + kWhiteLevels) {
          out = static_cast<std::uint8_t>(kWhite + (m - kWhite) / 2);
        }
      }
      c.Set(x, y, out);
    }
  }
  // The moon's path of glints on the water.
  for (int y = kHorizon + 4; y < kH; y += 2)
    for (int i = 0; i < 3; ++i) {
      const int x = mx + rng.Range(-10 - (y - kHorizon) / 5, 10 + (y - kHorizon) / 5);
      const int len = rng.Range(2, 6 + (y - kHorizon) / 12);
      for (int k = 0; k < len; ++k) c.Set(x + k, y, static_cast<std::uint8_t>(kMoonRef + kMoonRefLevels - 1 - k % 3));
    }
  FadeBottomToBlack(c, 12);
  return art;
}

}  // namespace assettool

// The second picture: a mirror ball floating over an endless chequered floor at dusk, traced
// ray by ray in fixed point (16 fraction bits).
#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

namespace {

constexpr int kSky = 1, kSkyLevels = 64;          // 1..64, horizon to zenith
constexpr int kTileA = 65, kTileLevels = 32;      // 65..96 light tiles, far to near
constexpr int kTileB = 97;                        // 97..128 dark tiles
constexpr int kSun = 129, kSunLevels = 16;        // 129..144
constexpr int kBallSky = 145, kBallSkyLevels = 32;  // 145..176 sky seen in the ball
constexpr int kBallA = 177, kBallTile = 24;       // 177..200 light tiles in the ball
constexpr int kBallB = 201;                       // 201..224 dark tiles in the ball
constexpr int kShine = 225, kShineLevels = 16;    // 225..240 highlight
constexpr int kText = 241, kTextLevels = 12;      // 241..252

using V = std::int64_t;
struct Vec {
  V x, y, z;
};
Vec Add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(Vec a, V s) { return {a.x * s >> 16, a.y * s >> 16, a.z * s >> 16}; }
V Dot(Vec a, Vec b) { return (a.x * b.x + a.y * b.y + a.z * b.z) >> 16; }
Vec Normalise(Vec a) {
  const V len = static_cast<V>(Isqrt(static_cast<std::uint64_t>(a.x * a.x + a.y * a.y + a.z * a.z)));
  return {a.x * 65536 / len, a.y * 65536 / len, a.z * 65536 / len};
}

constexpr V kOneF = 65536;
const Vec kEye{0, 2 * kOneF, 0};
const Vec kBall{0, 3 * kOneF, 9 * kOneF};
constexpr V kRadius = 2 * kOneF + kOneF / 2;

// What a ray sees when it misses the ball: sky or floor. Returns a kind and an intensity.
struct Hit {
  int kind;  // 0 sky, 1 light tile, 2 dark tile, 3 sun
  std::int32_t level;  // 0..65535
};

Hit Environment(Vec origin, Vec d) {
  if (d.y < -200) {
    const V t = (origin.y << 16) / -d.y;
    const V px = origin.x + (d.x * t >> 16), pz = origin.z + (d.z * t >> 16);
    const int tile = static_cast<int>(((px >> 17) ^ (pz >> 17)) & 1);  // tiles of 2 units
    // Near tiles are full, far ones sink into the haze of the horizon.
    const std::int32_t level = static_cast<std::int32_t>(Clamp(static_cast<std::int32_t>(65535 - (t >> 16) * 65535 / 90), 0, 65535));
    return {tile ? 1 : 2, level};
  }
  const Vec sun = Normalise({-kOneF * 6 / 10, kOneF / 10, kOneF});
  const V s = Dot(d, sun);
  if (s > 65200) return {3, static_cast<std::int32_t>(Clamp(static_cast<std::int32_t>((s - 65200) * 65535 / 336), 0, 65535))};
  const V up = std::max<V>(d.y, 0);
  std::int32_t level = static_cast<std::int32_t>(Clamp(static_cast<std::int32_t>(Isqrt(static_cast<std::uint64_t>(up) << 16) * 65535 / 46000), 0, 65535));
  // A glow around the sun warms the low sky.
  if (s > 60000) level = std::max<std::int32_t>(0, level - static_cast<std::int32_t>((s - 60000) * 3));
  return {0, level};
}

}  // namespace

Art MakeSecondPicture() {
  Art art{Canvas(640, 480), Palette{}};
  Palette& p = art.palette;
  p.Gradient(kSky, kSkyLevels, {{63, 40, 30}, {60, 22, 38}, {36, 10, 40}, {14, 4, 32}, {3, 1, 14}});
  p.Gradient(kTileA, kTileLevels, {{58, 32, 40}, {60, 40, 56}, {63, 63, 63}});
  p.Gradient(kTileB, kTileLevels, {{50, 24, 38}, {20, 6, 30}, {4, 2, 16}});
  p.Gradient(kSun, kSunLevels, {{63, 44, 30}, {63, 58, 40}, {63, 63, 58}});
  p.Gradient(kBallSky, kBallSkyLevels, {{44, 26, 24}, {40, 14, 30}, {22, 6, 30}, {8, 2, 18}, {2, 0, 8}});
  p.Gradient(kBallA, kBallTile, {{40, 22, 30}, {44, 30, 44}, {52, 52, 56}});
  p.Gradient(kBallB, kBallTile, {{34, 16, 28}, {12, 4, 20}, {2, 1, 8}});
  p.Gradient(kShine, kShineLevels, {{50, 40, 44}, {63, 63, 63}});
  p.Gradient(kText, kTextLevels, {{20, 6, 30}, {40, 30, 58}, {63, 63, 63}});
  Canvas& c = art.picture;

  const Vec light = Normalise({-kOneF * 6 / 10, kOneF / 10, kOneF});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const Vec d = Normalise({(x - 320) * kOneF / 420, (200 - y) * kOneF / 420, kOneF});
      // The ball.
      const Vec l = Sub(kBall, kEye);
      const V tca = Dot(l, d);
      const V d2 = Dot(l, l) - (tca * tca >> 16);
      const V r2 = kRadius * kRadius >> 16;
      std::uint8_t out;
      if (tca > 0 && d2 < r2) {
        const V thc = static_cast<V>(Isqrt(static_cast<std::uint64_t>(r2 - d2) << 16));
        const Vec hit = Add(kEye, Scale(d, tca - thc));
        const Vec n = Scale(Sub(hit, kBall), (kOneF << 16) / kRadius);
        const Vec refl = Sub(d, Scale(n, 2 * Dot(d, n)));
        const Hit e = Environment(hit, refl);
        // Fresnel-like darkening towards the ball's rim.
        const std::int32_t rim = static_cast<std::int32_t>(Clamp(static_cast<std::int32_t>(-Dot(d, n)), 0, 65535));
        const std::int32_t lv = static_cast<std::int32_t>(std::int64_t{e.level} * (32768 + rim / 2) >> 16);
        const V highlight = Dot(refl, light);
        if (highlight > 64800 || e.kind == 3) {
          out = DitherLevel(kShine, kShineLevels, static_cast<std::int32_t>(Clamp(static_cast<std::int32_t>((highlight - 64000) * 65535 / 1536), 0, 65535)), x, y);
        } else if (e.kind == 0) {
          out = DitherLevel(kBallSky, kBallSkyLevels, lv + (65535 - rim) / 4, x, y);
        } else {
          out = DitherLevel(e.kind == 1 ? kBallA : kBallB, kBallTile, lv, x, y);
        }
      } else {
        const Hit e = Environment(kEye, d);
        switch (e.kind) {
          case 0: out = DitherLevel(kSky, kSkyLevels, e.level, x, y); break;
          case 3: out = DitherLevel(kSun, kSunLevels, e.level, x, y); break;
          default: out = DitherLevel(e.kind == 1 ? kTileA : kTileB, kTileLevels, e.level, x, y); break;
        }
      }
      c.Set(x, y, out);
    }
  }
  const int w = StrokeTextWidth("VELDRAN CREW 1995", 2);
  DrawNeon(c, TextStrokes("VELDRAN CREW 1995", 632 - w, 462, 2), NeonTube{kText, kTextLevels, 10, 36});
  FadeBottomToBlack(c, 2);
  return art;
}

}  // namespace assettool

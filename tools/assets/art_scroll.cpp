// The hardware-scrolled panorama, 640 x 200: the lagoon's shore at night from the lighthouse on
// the left, past the neon strip of the town, to the palm island on the right.
#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

namespace {
constexpr int kW = 640, kH = 200, kHorizon = 140;
// Palette plan: the ranges follow one another without overlap, so an index alone tells what a
// pixel shows. The water loop depends on this, so a range that grows must push all later ones
// along.
constexpr int kSky = 1, kSkyLevels = 40;          // 1..40
constexpr int kWater = 41, kWaterLevels = 24;     // 41..64
constexpr int kBuild = 65, kBuildLevels = 16;     // 65..80
constexpr int kWindow = 81, kWindowLevels = 8;    // 81..88
constexpr int kPink = 89, kPinkLevels = 16;       // 89..104
constexpr int kCyan = 105, kCyanLevels = 16;      // 105..120
constexpr int kBeam = 121, kBeamLevels = 16;      // 121..136
constexpr int kLand = 137, kLandLevels = 8;       // 137..144
constexpr int kStar = 145, kStarLevels = 6;       // 145..150
constexpr int kMoon = 151, kMoonLevels = 10;      // 151..160
constexpr int kRefWarm = 161, kRefLevels = 8;     // 161..168
constexpr int kRefPink = 169;                     // 169..176
constexpr int kRefCyan = 177;                     // 177..184
constexpr int kTower = 185, kTowerLevels = 8;     // 185..192
constexpr int kLamp = 193;                        // 193..195
constexpr int kRed = 196;                         // 196..197

void Tower(Canvas& c, int cx) {
  // Lighthouse on a rock: a tapering striped tower, a gallery and the lamp.
  for (int y = 58; y < kHorizon; ++y) {
    // Half width grows from 6 at row 58 to 12 just above the horizon, so the tower is 13 pixels
    // wide at the top and 25 at the foot.
    const int half = 6 + (y - 58) * 7 / (kHorizon - 58);
    // Bands of 14 rows: 58..71 pale, 72..85 red, and so on down.
    const bool red = ((y - 58) / 14) % 2 == 1;
    for (int x = cx - half; x <= cx + half; ++x) {
      // Light comes from the left. Pale bands dither this value, while red has just two entries
      // and switches to the darker one below 30000: in a row 13 pixels wide, from offset 8 on
      // (60000 - 30769 = 29231).
      const std::int32_t shade = 60000 - (x - (cx - half)) * 50000 / (2 * half + 1);
      c.Set(x, y, red ? static_cast<std::uint8_t>(kRed + (shade < 30000)) : DitherLevel(kTower, kTowerLevels, shade, x, y));
    }
  }
  c.FillRect(cx - 10, 56, cx + 10, 58, kBuild + 2);
  c.FillRect(cx - 5, 46, cx + 5, 55, kLamp + 2);
  // Painted over the darker block above, which stays visible as a frame around the light.
  c.FillRect(cx - 4, 48, cx + 4, 53, kLamp);
  c.FillRect(cx - 6, 42, cx + 6, 45, kBuild + 1);
  c.FillRect(cx - 1, 38, cx + 1, 41, kBuild + 1);
  for (int x = cx - 34; x <= cx + 34; ++x) {
    const int d = x < cx ? cx - x : x - cx;
    // The rock is 12 rows high under the tower and falls away with the square of the distance, to
    // 3 rows at 34 pixels; noise roughens the crest. It hides the tower's foot, and the water
    // later covers its rows from kHorizon down.
    const int top = kHorizon - 12 + d * d / 120 - ValueNoise(x, 0, 9, 17) * 6 / 65535;
    for (int y = top; y < kHorizon + 4; ++y) c.Set(x, y, DitherLevel(kLand, kLandLevels, (y - top) * 65535 / 18, x, y));
  }
}

void Palm(Canvas& c, int x, int y, int height, int lean) {
  // Both outlive the trunk loop: its last pass leaves them at the crown, where the fronds start.
  int tx = x, ty = y;
  for (int i = 0; i <= height; ++i) {
    // The lean grows with the square of the height, so the trunk bends mostly near the top: with
    // lean 16 and height 58 it is 4 pixels off at i = 29 and 16 at the crown. A height of 0 would
    // divide by zero.
    tx = x + lean * i * i / (height * height);
    ty = y - i;
    c.FillRect(tx - 2 + i / (height / 2 + 1), ty, tx + 1, ty, kLand);
  }
  const int fronds[][2] = {{-30, 4}, {-22, 14}, {-10, 18}, {10, 18}, {22, 14}, {30, 4}, {-14, -8}, {14, -8}};
  for (const auto& f : fronds) {
    int px = tx, py = ty;
    for (int s = 1; s <= 4; ++s) {
      // Drooping fronds are lifted by 2, 3, 2 and 0 pixels at steps 1 to 4, which bows them yet
      // keeps the tip at its listed offset. The two rising ones stay straight.
      const int qx = tx + f[0] * s / 4, qy = ty + f[1] * s / 4 - (f[1] > 0 ? 6 * s * (4 - s) / 8 : 0);
      c.ThickLine(px, py, qx, qy, s < 3 ? 3 : 2, kLand);
      px = qx;
      py = qy;
    }
  }
}

}  // namespace

// Paints back to front on one canvas, each layer covering the last. The water has to follow the
// whole shore, because it reads the finished pixels back to mirror them.
Art MakeScrollPicture() {
  Art art{Canvas(kW, kH), Palette{}};
  Palette& p = art.palette;
  p.Gradient(kSky, kSkyLevels, {{1, 1, 8}, {6, 2, 20}, {20, 6, 32}, {40, 12, 36}});
  p.Gradient(kWater, kWaterLevels, {{0, 0, 0}, {3, 3, 14}, {10, 8, 26}});
  p.Gradient(kBuild, kBuildLevels, {{2, 1, 8}, {10, 8, 24}, {24, 22, 44}});
  p.Gradient(kWindow, kWindowLevels, {{30, 20, 6}, {63, 52, 20}, {63, 63, 44}});
  p.Gradient(kPink, kPinkLevels, {{20, 2, 26}, {56, 8, 44}, {63, 40, 58}, {63, 63, 63}});
  p.Gradient(kCyan, kCyanLevels, {{2, 8, 24}, {4, 44, 60}, {40, 63, 63}, {63, 63, 63}});
  p.Gradient(kBeam, kBeamLevels, {{8, 6, 22}, {30, 28, 34}, {63, 63, 48}});
  p.Gradient(kLand, kLandLevels, {{0, 0, 0}, {6, 2, 12}});
  p.Gradient(kStar, kStarLevels, {{16, 16, 26}, {63, 63, 63}});
  p.Gradient(kMoon, kMoonLevels, {{20, 16, 34}, {63, 63, 56}});
  p.Gradient(kRefWarm, kRefLevels, {{10, 6, 16}, {50, 40, 20}});
  p.Gradient(kRefPink, kRefLevels, {{10, 2, 20}, {50, 10, 44}});
  p.Gradient(kRefCyan, kRefLevels, {{2, 6, 20}, {10, 44, 56}});
  p.Gradient(kTower, kTowerLevels, {{14, 12, 22}, {54, 52, 56}});
  p.entry[kLamp] = {63, 63, 40};
  p.entry[kLamp + 1] = {50, 44, 20};
  p.entry[kLamp + 2] = {20, 16, 24};
  p.entry[kRed] = {44, 6, 12};
  p.entry[kRed + 1] = {22, 2, 8};
  Canvas& c = art.picture;

  // The square keeps the upper sky dark: halfway down the level is only a quarter of the full
  // range. The product fits 32 bits up to y = 181, so a much lower horizon needs a wider type.
  for (int y = 0; y < kHorizon; ++y)
    for (int x = 0; x < kW; ++x) c.Set(x, y, DitherLevel(kSky, kSkyLevels, y * y * 65535 / (kHorizon * kHorizon), x, y));
  // One generator serves the stars and then the town, so changing the number of draws here also
  // rebuilds every house.
  Rng rng(640);
  for (int i = 0; i < 260; ++i) {
    const int x = rng.Range(0, kW - 1), y = rng.Range(4, 90);
    c.Set(x, y, static_cast<std::uint8_t>(kStar + rng.Range(0, kStarLevels - 1)));
  }
  // The moon over the island.
  for (int y = 14; y <= 54; ++y)
    for (int x = 560; x <= 620; ++x) {
      const int dx = x - 592, dy = y - 34;
      if (dx * dx + dy * dy <= 15 * 15) {
        // A second disc, 7 pixels left and 3 up with radius 13, is left unpainted, and the sky
        // shows through to form the crescent.
        const int sx = dx + 7, sy = dy + 3;
        if (sx * sx + sy * sy > 13 * 13) c.Set(x, y, DitherLevel(kMoon, kMoonLevels, 65535 - (dx * dx + dy * dy) * 150, x, y));
      }
    }
  // The lighthouse beam sweeping to the right, then the tower on its rock.
  for (int y = 0; y < 100; ++y)
    for (int x = 44; x < 300; ++x) {
      const int dx = x - 40, dy = y - 50;
      const int spread = 2 + dx / 9;
      const int off = dy + dx / 10;  // the beam tilts slightly upwards
      if (off > -spread && off < spread) {
        // Full on the axis, zero at the edges, and fading with distance: at x = 172 the spread is
        // 16 and the axis gets 32767, half strength.
        const std::int32_t v = (spread - (off < 0 ? -off : off)) * 65535 / spread * (300 - x) / 256;
        // The extra level below kBeam means "leave the sky alone", so the faint parts dissolve
        // into it by dithering instead of ending in a hard edge.
        const std::uint8_t b = DitherLevel(kBeam - 1, kBeamLevels + 1, v, x, y);
        if (b >= kBeam) c.Set(x, y, b);
      }
    }
  // Must follow the beam, which starts at x = 44, inside the lamp and gallery.
  Tower(c, 40);

  // The town: blocks of houses and towers with lit windows and neon signs.
  for (int x = 120; x < 520;) {
    // The last block may start at 519 and reach column 561; the island, drawn later, overlaps it.
    const int w = 18 + static_cast<int>(rng.Below(26));
    const int h = 20 + static_cast<int>(rng.Below(x > 250 && x < 400 ? 70 : 40));
    const int top = kHorizon - h;
    for (int y = top; y < kHorizon; ++y)
      for (int bx = x; bx < x + w; ++bx) {
        const bool edge = bx == x || y == top;
        c.Set(bx, y, edge ? kBuild + 9 : DitherLevel(kBuild, kBuildLevels, 22000 - (y - top) * 150, bx, y));
      }
    // The limits keep each 3 x 3 window inside the walls; about two in three are lit.
    for (int wy = top + 4; wy < kHorizon - 4; wy += 6)
      for (int wx = x + 3; wx < x + w - 3; wx += 5)
        if (rng.Below(3) != 0) c.FillRect(wx, wy, wx + 2, wy + 2, static_cast<std::uint8_t>(kWindow + rng.Below(kWindowLevels)));
    if (h > 60) {  // an aerial with a red light
      c.FillRect(x + w / 2, top - 10, x + w / 2, top - 1, kBuild + 6);
      c.Set(x + w / 2, top - 11, kRed);
    }
    x += w + static_cast<int>(rng.Below(4));
  }
  DrawNeon(c, TextStrokes("HOTEL", 150, 92, 2), NeonTube{kPink, kPinkLevels, 10, 40});
  DrawNeon(c, TextStrokes("BAR", 300, 70, 2), NeonTube{kCyan, kCyanLevels, 10, 40});
  DrawNeon(c, TextStrokes("LAGOON", 400, 96, 2), NeonTube{kPink, kPinkLevels, 10, 40});
  DrawNeon(c, TextStrokes("CAFE", 236, 104, 1), NeonTube{kCyan, kCyanLevels, 8, 28});

  // The island with its palms and a hut.
  for (int x = 530; x < kW; ++x) {
    const int d = x < 590 ? 590 - x : x - 590;
    // The crest is at row 130 under x = 590 and sinks below the waterline left of x = 540.
    const int top = kHorizon - 10 + d * d / 260;
    for (int y = top; y < kHorizon + 3; ++y) c.Set(x, y, DitherLevel(kLand, kLandLevels, (y - top) * 65535 / 14, x, y));
  }
  Palm(c, 568, kHorizon - 8, 58, 16);
  Palm(c, 612, kHorizon - 8, 46, -14);
  c.FillRect(582, kHorizon - 22, 600, kHorizon - 10, kLand + 1);
  c.FillPolygon({{578, kHorizon - 22}, {591, kHorizon - 32}, {604, kHorizon - 22}}, kLand + 1);
  // Being in the window range, this gets a warm reflection in rows 153..157.
  c.FillRect(588, kHorizon - 18, 592, kHorizon - 14, kWindow + 5);

  // Water: the shore mirrored in broken ripples.
  for (int y = kHorizon; y < kH; ++y) {
    const int depth = y - kHorizon;
    for (int x = 0; x < kW; ++x) {
      // The sideways shift grows from 1 pixel at the horizon to 5 at the bottom.
      const int ripple = Sin(x * 140 + depth * depth * 90 + ValueNoise(x, y * 3, 30, 4)) * (1 + depth / 12) / kOne;
      // Row 140 mirrors 139 and row 199 mirrors 80, so nothing above row 80 is reflected, and the
      // loop never reads a row it has written.
      const int my = 2 * kHorizon - y - 1;
      const std::uint8_t m = c.Get(Clamp(x + ripple, 0, kW - 1), my);
      std::uint8_t out = DitherLevel(kWater, kWaterLevels, 52000 - depth * 700 + (ValueNoise(x, y * 5, 40, 8) - 32768) / 4, x, y);
      // Outside these bands the reflection is dropped, which breaks it into strips.
      const bool band = Sin(depth * depth * 70 + ValueNoise(x, y, 20, 6) / 2) > -16000;
      if (band) {
        // Windows map level for level, while the 16 tube levels share 8 entries in pairs: 104
        // becomes 169 + 15 / 2 = 176. Walls, land and sky match no case and leave plain water.
        if (m >= kWindow && m < kWindow + kWindowLevels) out = static_cast<std::uint8_t>(kRefWarm + (m - kWindow));
        else if (m >= kPink && m < kPink + kPinkLevels) out = static_cast<std::uint8_t>(kRefPink + (m - kPink) / 2);
        else if (m >= kCyan && m < kCyan + kCyanLevels) out = static_cast<std::uint8_t>(kRefCyan + (m - kCyan) / 2);
        else if (m >= kMoon && m < kMoon + kMoonLevels) out = static_cast<std::uint8_t>(kRefWarm + 4 + (m - kMoon) * 4 / kMoonLevels);
        else if (m >= kBeam + 6 && m < kBeam + kBeamLevels) out = static_cast<std::uint8_t>(kRefWarm + 2);
      }
      c.Set(x, y, out);
    }
  }
  // Last, since the water loop writes down to the bottom row.
  FadeBottomToBlack(c, 6);
  return art;
}

}  // namespace assettool

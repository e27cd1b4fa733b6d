// The surprise: a washing machine without centrifuge, in a tiled laundry under a neon tube. Its
// program dial goes WASH, RINSE and nothing more: SPIN is struck out.
#include <cstdlib>

#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

namespace {
constexpr int kW = 640, kH = 480;
constexpr int kTile = 1, kTileLevels = 32;        // 1..32 wall tiles, dark to light
constexpr int kGrout = 33, kGroutLevels = 8;      // 33..40
constexpr int kFloorA = 41, kFloorLevels = 16;    // 41..56 light floor squares
constexpr int kFloorB = 57;                       // 57..72 dark floor squares
constexpr int kEnamel = 73, kEnamelLevels = 32;   // 73..104 white enamel, shadow to light
constexpr int kChrome = 105, kChromeLevels = 24;  // 105..128
constexpr int kWater = 129, kWaterLevels = 24;    // 129..152 water behind the glass
constexpr int kFoam = 153, kFoamLevels = 8;       // 153..160 bubbles and foam
constexpr int kSock = 161, kSockLevels = 8;       // 161..168 a red sock
constexpr int kShirt = 169, kShirtLevels = 8;     // 169..176 a yellow shirt
constexpr int kNeon = 177, kNeonLevels = 24;      // 177..200 the sign
constexpr int kPanel = 201, kPanelLevels = 12;    // 201..212 control panel
constexpr int kInk = 213, kInkLevels = 4;         // 213..216 lettering
constexpr int kRed = 217, kRedLevels = 4;         // 217..220 the strike-out
constexpr int kLamp = 221, kLampLevels = 8;       // 221..228 lamps, knob
constexpr int kShadow = 229, kShadowLevels = 8;   // 229..236 shadow on the floor

// Letters of the house design, each design pixel a block of `size` pixels.
void Label(Canvas& c, int x, int y, std::string_view text, int size, std::uint8_t colour) {
  for (std::size_t i = 0; i < text.size(); ++i)
    for (int r = 0; r < kDesignSize; ++r)
      for (int col = 0; col < kDesignSize; ++col)
        if (DesignPixel(text[i], col, r)) {
          const int px = x + static_cast<int>(i) * 8 * size + col * size, py = y + r * size;
          c.FillRect(px, py, px + size - 1, py + size - 1, colour);
        }
}

}  // namespace

Art MakeSurprisePicture() {
  Art art{Canvas(kW, kH), Palette{}};
  Palette& p = art.palette;
  p.Gradient(kTile, kTileLevels, {{2, 6, 10}, {8, 20, 26}, {22, 40, 44}, {44, 58, 58}});
  p.Gradient(kGrout, kGroutLevels, {{1, 3, 6}, {14, 24, 28}});
  p.Gradient(kFloorA, kFloorLevels, {{8, 8, 12}, {46, 44, 50}});
  p.Gradient(kFloorB, kFloorLevels, {{2, 1, 6}, {16, 6, 26}});
  p.Gradient(kEnamel, kEnamelLevels, {{10, 12, 18}, {32, 34, 40}, {52, 54, 58}, {63, 63, 63}});
  p.Gradient(kChrome, kChromeLevels, {{6, 8, 12}, {24, 28, 34}, {58, 60, 63}, {20, 22, 30}, {44, 48, 54}});
  p.Gradient(kWater, kWaterLevels, {{0, 4, 14}, {4, 18, 36}, {14, 40, 56}});
  p.Gradient(kFoam, kFoamLevels, {{30, 44, 56}, {63, 63, 63}});
  p.Gradient(kSock, kSockLevels, {{24, 2, 6}, {60, 12, 14}});
  p.Gradient(kShirt, kShirtLevels, {{30, 24, 4}, {63, 56, 16}});
  p.Gradient(kNeon, kNeonLevels, {{10, 14, 22}, {0, 40, 56}, {20, 60, 63}, {60, 63, 63}});
  p.Gradient(kPanel, kPanelLevels, {{16, 18, 24}, {44, 46, 52}});
  p.Gradient(kInk, kInkLevels, {{2, 4, 10}, {14, 16, 24}});
  p.Gradient(kRed, kRedLevels, {{40, 0, 4}, {63, 10, 10}});
  p.Gradient(kLamp, kLampLevels, {{20, 10, 4}, {63, 50, 10}, {63, 63, 50}});
  p.Gradient(kShadow, kShadowLevels, {{0, 0, 2}, {10, 8, 16}});
  Canvas& c = art.picture;
  const int floor_y = 372;

  // The wall: square tiles lit from the neon tube above.
  for (int y = 0; y < floor_y; ++y)
    for (int x = 0; x < kW; ++x) {
      const int light = 65535 - (y * 40000 / floor_y) - ((x - 320) * (x - 320)) / 9;
      const bool grout = (x % 40) < 2 || (y % 40) < 2;
      if (grout) c.Set(x, y, DitherLevel(kGrout, kGroutLevels, light, x, y));
      else c.Set(x, y, DitherLevel(kTile, kTileLevels, light - ((x % 40) + (y % 40)) * 120, x, y));
    }
  // The floor: chequered lino in perspective.
  for (int y = floor_y; y < kH; ++y) {
    const int dz = y - floor_y + 8;
    for (int x = 0; x < kW; ++x) {
      const int u = (x - 320) * 48 / dz, z = 3000 / dz;
      const bool light = ((((u + 4800) / 24) ^ (z / 4)) & 1) != 0;
      const std::int32_t v = 20000 + dz * 400 - ((x - 320) * (x - 320)) / 12;
      c.Set(x, y, DitherLevel(light ? kFloorA : kFloorB, kFloorLevels, v, x, y));
    }
  }
  // The machine's shadow on the floor and the wall.
  c.FillEllipse(330, floor_y + 40, 190, 22, kShadow);
  c.FillRect(458, 96, 470, floor_y + 20, kShadow + 2);

  // The body: a rounded box of enamel, shaded as if lit from the left.
  const int bx0 = 180, bx1 = 460, by0 = 80, by1 = floor_y + 24, round = 14;
  for (int y = by0; y <= by1; ++y)
    for (int x = bx0; x <= bx1; ++x) {
      const int cx = x < bx0 + round ? bx0 + round : (x > bx1 - round ? bx1 - round : x);
      const int cy = y < by0 + round ? by0 + round : (y > by1 - round ? by1 - round : y);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > round * round) continue;
      const int across = (x - bx0) * 65535 / (bx1 - bx0);
      std::int32_t v = 60000 - std::abs(across - 22000) * 2 / 3;
      if (x > bx1 - 6) v -= 22000;
      if (y < by0 + 4) v += 8000;
      c.Set(x, y, DitherLevel(kEnamel, kEnamelLevels, v - (y - by0) * 20, x, y));
    }
  // Feet.
  c.FillRect(bx0 + 16, by1 + 1, bx0 + 40, by1 + 8, kInk + 1);
  c.FillRect(bx1 - 40, by1 + 1, bx1 - 16, by1 + 8, kInk + 1);
  // The control panel across the top.
  const int py0 = by0 + 12, py1 = by0 + 82;
  for (int y = py0; y <= py1; ++y)
    for (int x = bx0 + 12; x <= bx1 - 12; ++x) {
      const bool edge = y == py0 || x == bx0 + 12;
      const bool low = y == py1 || x == bx1 - 12;
      c.Set(x, y, edge ? kPanel + kPanelLevels - 1 : low ? kPanel : DitherLevel(kPanel, kPanelLevels, 40000 - (y - py0) * 200, x, y));
    }
  // The program dial: a chrome knob with its pointer on RINSE.
  const int kx = bx0 + 64, ky = (py0 + py1) / 2;
  for (int y = ky - 26; y <= ky + 26; ++y)
    for (int x = kx - 26; x <= kx + 26; ++x) {
      const int dx = x - kx, dy = y - ky, d2 = dx * dx + dy * dy;
      if (d2 <= 26 * 26) {
        const std::int32_t v = d2 > 22 * 22 ? 20000 + (-dx - dy) * 900 : 36000 + (-dx - dy) * 600;
        c.Set(x, y, DitherLevel(kChrome, kChromeLevels, v, x, y));
      }
    }
  c.ThickLine(kx, ky, kx + 18, ky - 4, 4, kInk);
  // Marks for the programs, WASH, RINSE and SPIN struck out in red.
  const int lx = kx + 50;
  Label(c, lx, py0 + 10, "WASH", 2, kInk);
  Label(c, lx, py0 + 30, "RINSE", 2, kInk);
  Label(c, lx, py0 + 50, "SPIN", 2, kInk + 1);
  c.ThickLine(lx - 4, py0 + 57, lx + 62, py0 + 57, 3, kRed + 3);
  c.ThickLine(lx + 66, py0 + 48, lx + 78, py0 + 64, 3, kRed + 2);
  c.ThickLine(lx + 78, py0 + 48, lx + 66, py0 + 64, 3, kRed + 2);
  for (int i = 0; i < 3; ++i) c.ThickLine(lx - 20, py0 + 17 + i * 20, lx - 8, py0 + 17 + i * 20, 2, kInk);
  // Lamps: power on, the other off.
  c.FillEllipse(bx1 - 34, py0 + 22, 6, 6, kLamp + 6);
  c.FillEllipse(bx1 - 36, py0 + 20, 2, 2, kLamp + 7);
  c.FillEllipse(bx1 - 34, py0 + 48, 6, 6, kLamp);
  Label(c, bx1 - 60, py0 + 19, "ON", 1, kInk);
  Label(c, bx1 - 60, py0 + 45, "END", 1, kInk);
  // The maker's plate.
  Label(c, bx0 + 20, by1 - 16, "VELDRAN 95", 1, kEnamel + 4);

  // The door: a chrome ring round a glass full of water, foam and laundry.
  const int dcx = 320, dcy = 282, glass = 82, ring = 100;
  for (int y = dcy - ring - 2; y <= dcy + ring + 2; ++y)
    for (int x = dcx - ring - 2; x <= dcx + ring + 2; ++x) {
      const int dx = x - dcx, dy = y - dcy;
      const int d2 = dx * dx + dy * dy;
      if (d2 > ring * ring) {
        if (d2 <= (ring + 3) * (ring + 3)) c.Set(x, y, kEnamel + 2);  // the groove around the door
        continue;
      }
      if (d2 > glass * glass) {
        // Chrome: light from the top left, a bright band and a dark band around the ring.
        const int a = Atan2(dy, dx);
        const int ring_pos = static_cast<int>(Isqrt(static_cast<std::uint64_t>(d2)));
        std::int32_t v = 32768 + Cos(a + kTurn * 3 / 8) / 3 + (ring_pos - glass - 10) * 1200;
        if (ring_pos > ring - 3 || ring_pos < glass + 3) v -= 20000;
        c.Set(x, y, DitherLevel(kChrome, kChromeLevels, v, x, y));
        continue;
      }
      // Inside the glass: water with a wavy surface at a third of the height, foam on top.
      const int surface = dcy - 28 + Sin(x * 700) * 6 / kOne + Sin(x * 230 + 9000) * 4 / kOne;
      std::uint8_t out;
      if (y < surface - 4) out = DitherLevel(kEnamel, kEnamelLevels, 20000 - (y - (dcy - glass)) * 80, x, y);  // the empty drum
      else if (y < surface + 2) out = DitherLevel(kFoam, kFoamLevels, 40000 + Sin(x * 3000) / 3, x, y);
      else out = DitherLevel(kWater, kWaterLevels, 46000 - (y - surface) * 300 + Sin(x * 600 + y * 900) / 8, x, y);
      c.Set(x, y, out);
    }
  // The drum's holes above the water.
  for (int hy = dcy - 72; hy < dcy - 34; hy += 12)
    for (int hx = dcx - 72; hx <= dcx + 72; hx += 12) {
      const int dx = hx - dcx, dy = hy - dcy;
      if (dx * dx + dy * dy < (glass - 8) * (glass - 8)) c.FillEllipse(hx + ((hy / 12) & 1) * 6, hy, 2, 2, kEnamel + 2);
    }
  // Laundry drifting in the water: a red sock and a yellow shirt.
  c.FillPolygon({{276, 290}, {304, 282}, {310, 292}, {288, 302}, {290, 326}, {274, 328}}, kSock + 5);
  c.FillPolygon({{278, 318}, {288, 316}, {290, 326}, {274, 328}}, kSock + 2);
  c.FillPolygon({{330, 270}, {350, 266}, {368, 276}, {362, 288}, {356, 286}, {358, 316}, {334, 320}, {332, 290}, {322, 292}, {318, 280}}, kShirt + 6);
  c.FillRect(336, 296, 354, 299, kShirt + 3);
  c.FillRect(336, 306, 354, 309, kShirt + 3);
  // Bubbles.
  Rng rng(1400);
  for (int i = 0; i < 40; ++i) {
    const int x = dcx + rng.Range(-64, 64), y = dcy + rng.Range(-14, 72);
    const int dx = x - dcx, dy = y - dcy;
    if (dx * dx + dy * dy > (glass - 8) * (glass - 8)) continue;
    const int r = rng.Range(2, 6);
    c.FillEllipse(x, y, r, r, kFoam + 2);
    c.FillEllipse(x, y, r - 1, r - 1, kWater + 14);
    c.Set(x - r / 2, y - r / 2, kFoam + 7);
  }
  // A reflection on the glass.
  for (int t = 0; t < 12; ++t) {
    const int a = kTurn * 5 / 16 + t * 600;
    const int x = dcx - glass * 7 / 10 * Cos(a) / kOne, y = dcy - glass * 7 / 10 * Sin(a) / kOne;
    c.FillEllipse(x, y, 3, 3, kFoam + 6);
  }
  // The handle.
  for (int y = dcy - 30; y <= dcy + 30; ++y)
    for (int x = dcx + ring - 6; x <= dcx + ring + 8; ++x) c.Set(x, y, DitherLevel(kChrome, kChromeLevels, 50000 - (x - dcx - ring + 6) * 3000, x, y));

  // The neon sign above the machine.
  const int sw = StrokeTextWidth("NO CENTRIFUGE", 3);
  DrawNeon(c, TextStrokes("NO CENTRIFUGE", (kW - sw) / 2, 26, 3), NeonTube{kNeon, kNeonLevels, 14, 80});
  FadeBottomToBlack(c, 8);
  return art;
}

}  // namespace assettool

// The 320 x 200 regions: the cube's cycling backdrop, the starfield palette, the stencil and the
// greetings banner.
#include "tools/assets/art_common.h"
#include "tools/assets/fixmath.h"
#include "tools/assets/generate.h"

namespace assettool {

Art MakeCubeBackdrop() {
  Art art{Canvas(320, 200), Palette{}};
  Palette& p = art.palette;
  // Entries 1..128 rotate one step a frame: one closed ramp, so the picture flows without a seam.
  p.CyclicGradient(1, 128, {{1, 0, 8}, {0, 8, 30}, {4, 30, 56}, {40, 60, 63}, {48, 12, 52}, {16, 0, 28}});
  p.Gradient(129, 8, {{0, 0, 0}, {6, 2, 14}});
  p.entry[254] = {63, 60, 24};  // the cube's edges
  Canvas& c = art.picture;
  const int cx = 160, cy = 75, horizon = 153;
  // Above the horizon a two-armed spiral tunnel around the cube's centre: the palette rotation
  // drives it inwards.
  for (int y = 0; y < horizon; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int dx = x - cx, dy = y - cy;
      const std::int64_t r16 = static_cast<std::int64_t>(Isqrt(static_cast<std::uint64_t>(dx * dx + dy * dy) * 256));
      if (r16 < 40) {
        c.Set(x, y, 129);
        continue;
      }
      const int depth = static_cast<int>(32 * 16 * 64 / r16);  // grows towards the centre
      const int angle = Atan2(dy, dx) >> 9;                      // 0..127 per turn
      c.Set(x, y, static_cast<std::uint8_t>(1 + ((depth + 2 * angle) & 127)));
    }
  }
  // Below it a chequered floor running towards the viewer.
  for (int y = horizon + 1; y < 200; ++y) {
    const int z = 2048 / (y - horizon + 2);
    for (int x = 0; x < 320; ++x) {
      const int u = (x - cx) * z / 32;
      // Close to the horizon the squares would shrink below a pixel: plain bands there.
      const int check = y - horizon < 7 ? 0 : ((u >> 5) ^ (z >> 3)) & 1;
      c.Set(x, y, static_cast<std::uint8_t>(1 + ((z * 4 + check * 64) & 127)));
    }
  }
  c.FillRect(0, horizon, 319, horizon, 0);  // the scene paints this row black every frame
  FadeBottomToBlack(c, 4);
  return art;
}

Palette MakeStarPalette() {
  Palette p;
  // Stars take 7 (far) to 31 (near) by depth; 254 is the text, which the scene sets itself.
  p.Gradient(7, 25, {{6, 6, 12}, {24, 26, 40}, {63, 63, 63}});
  p.Ramp(1, 6, {2, 2, 6}, {5, 5, 11});
  p.Gradient(32, 222, {{8, 0, 16}, {20, 10, 40}, {50, 40, 63}});
  p.entry[254] = {0, 0, 63};
  p.entry[255] = {63, 63, 63};
  return p;
}

Canvas MakeStencil() {
  Canvas c(320, 200, 0);
  // Windows (2) in the shape of the show's name, over a row of portholes; the bars light
  // rows 1..189 only.
  DrawBlockText(c, 32, 10, "NEON", 4, 2);
  DrawBlockText(c, 16, 84, "LAGOON", 3, 2);
  for (int i = 0; i < 10; ++i) {
    const int x = 16 + i * 32;
    c.FillEllipse(x, 160, 11, 11, 2);
    c.FillEllipse(x, 160, 5, 5, 0);  // a mullion cross in each porthole
    c.FillRect(x - 11, 159, x + 11, 160, 0);
    c.FillRect(x - 1, 149, x, 171, 0);
    c.FillEllipse(x, 160, 3, 3, 2);
  }
  c.FillRect(4, 182, 315, 185, 2);
  return c;
}

Art MakeBanner() {
  Art art{Canvas(320, 50), Palette{}};
  Palette& p = art.palette;
  // 1..200 belong to the ring scroll and stay black here; the logo uses 201..255 except 249.
  p.Gradient(201, 32, {{10, 30, 63}, {50, 60, 63}, {63, 63, 63}, {63, 30, 50}, {40, 4, 40}});  // chrome
  p.entry[233] = {6, 0, 14};                                                                    // outline
  p.Gradient(234, 4, {{4, 2, 12}, {10, 4, 22}});                                                // shadow
  p.Gradient(238, 11, {{6, 0, 14}, {40, 0, 40}, {63, 20, 60}});                                 // glow line
  p.entry[249] = {63, 63, 20};                                                                  // the triangle
  p.Gradient(250, 6, {{30, 30, 40}, {63, 63, 63}});                                             // sparkles
  Canvas& c = art.picture;
  const char* text = "GREETINGS";
  const int scale = 2, x0 = 16, y0 = 7;
  // Shadow, outline, then the chrome body shaded by its height in the letter.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 9; ++i) {
      const GlyphMask m = GlyphShape(text[i]);
      for (int r = 0; r < 16; ++r)
        for (int col = 0; col < 16; ++col) {
          if (!m[static_cast<std::size_t>(r * 16 + col)]) continue;
          for (int sy = 0; sy < scale; ++sy)
            for (int sx = 0; sx < scale; ++sx) {
              const int x = x0 + i * 32 + col * scale + sx, y = y0 + r * scale + sy;
              if (pass == 0) {
                c.Set(x + 3, y + 3, 235);
              } else if (pass == 1) {
                for (int oy = -1; oy <= 1; ++oy)
                  for (int ox = -1; ox <= 1; ++ox) c.Set(x + ox, y + oy, 233);
              } else {
                const int level = (y - y0) * 65535 / 30;
                c.Set(x, y, DitherLevel(201, 32, level, x, y));
              }
            }
        }
    }
  }
  // A glowing rule under the logo, brightest in the middle.
  for (int x = 8; x < 312; ++x) {
    const int d = x < 160 ? x - 8 : 311 - x;
    for (int y = 42; y <= 44; ++y) c.Set(x, y, DitherLevel(238, 11, Clamp(d * 65535 / 120, 0, 65535) - (y == 43 ? 0 : 20000), x, y));
  }
  // Sparkles on the chrome.
  const int sparkles[][2] = {{22, 10}, {117, 9}, {181, 11}, {278, 10}};
  for (const auto& s : sparkles) {
    c.Set(s[0], s[1], 255);
    for (int k = 1; k <= 3; ++k) {
      const std::uint8_t v = static_cast<std::uint8_t>(255 - k);
      c.Set(s[0] - k, s[1], v);
      c.Set(s[0] + k, s[1], v);
      c.Set(s[0], s[1] - k, v);
      c.Set(s[0], s[1] + k, v);
    }
  }
  return art;
}

}  // namespace assettool

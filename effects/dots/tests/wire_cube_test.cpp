/*
 * Checks the wire cube scene on an emulated PC, from its sine table up to the whole scene. The
 * early tests pin the table, the projection and the palette steps one at a time. The later ones
 * run WireCube and VectorBox and compare the page, the screen, the DAC and the trace of DOS calls
 * with the known bytes of the test asset file. The tests share the machine and Demo(), which
 * PowerOnFor sets up afresh for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "display/mode13h.h"
#include "effects/dots/dot_font.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/tests/dots_fixture.h"
#include "effects/dots/wire_cube.h"
#include "services/pages.h"

namespace {

using dots_test::AssetByte;

// Written out as numbers instead of taken from RegionNo, so a change in the region table makes
// these tests fail.
constexpr std::uint32_t kPictureOffset = 339713;  // region 5
constexpr std::uint32_t kPaletteOffset = 403712;  // region 6

class WireCubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dots_test::PowerOnFor("instant");
    // WireCube and ProjectCube read this table but do not fill it; in the real scene VectorBox
    // does that.
    FillCubeWaveTable();
  }
};

TEST_F(WireCubeTest, WaveTableHasAPeriodOf255) {
  const std::int16_t* w = Demo().WaveTable;
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[255], 0);
  EXPECT_EQ(w[1], 3);
  // The peak falls at 255 / 4 = 63.75, between two entries, and both neighbours round to 128.
  EXPECT_EQ(w[63], 128);
  EXPECT_EQ(w[64], 128);
  EXPECT_EQ(w[191], -128);
  EXPECT_EQ(w[192], -128);
  EXPECT_EQ(w[254], -3);
  EXPECT_EQ(*std::max_element(w, w + 256), 128);
  EXPECT_EQ(*std::min_element(w, w + 256), -128);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(w[i], -w[255 - i]) << i;  // odd about the period
}

TEST_F(WireCubeTest, ByteSinAndByteCos) {
  struct Case {
    std::uint8_t a;
    std::int16_t sin, cos;
  };
  // Angle 255 gives what angle 0 gives: the turn stands still for a frame at the wrap.
  const Case cases[] = {{0, 0, -128}, {62, 128, -3}, {63, 128, 0}, {64, 128, 3}, {255, 0, -128}};
  // The cosine has its sign turned: angle 0 reads entry 192, which is -128. Angle 62 reads entry
  // 254 and gives -3, while 63 wraps to entry 0.
  for (const Case& c : cases) {
    EXPECT_EQ(ByteSin(c.a), c.sin) << int(c.a);
    EXPECT_EQ(ByteCos(c.a), c.cos) << int(c.a);
  }
}

TEST_F(WireCubeTest, FirstFramesProjectTheListedCorners) {
  ProjectCube(0, 0, 0);
  const std::int16_t x0[8] = {130, 190, 190, 130, 139, 181, 181, 139};
  const std::int16_t y0[8] = {105, 105, 45, 45, 96, 96, 54, 54};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(CubeScreenX[j], x0[j]) << j;
    EXPECT_EQ(CubeScreenY[j], y0[j]) << j;
  }
  // Shows the truncation. Angle 255 acts as 0, so for corner 0 only a and c turn: X2 = -3125 / 128
  // = -24 and Y2 = 24. At depth -125 the offsets are -3600 / 125 = -28 and 28, hence 132 and 103.
  ProjectCube(1, 255, 1);
  EXPECT_EQ(CubeScreenX[0], 132);
  EXPECT_EQ(CubeScreenY[0], 103);
  EXPECT_EQ(CubeScreenX[1], 190);
  EXPECT_EQ(CubeScreenY[1], 102);
}

TEST_F(WireCubeTest, CornersStayInTheirBoxForAllFrames) {
  int minX = 999, maxX = -999, minY = 999, maxY = -999;
  std::uint8_t a = 0, b = 0, c = 0;
  // The angles step as in WireCube, with b counting down. The bounds matter because WireCube casts
  // the corners to unsigned for DrawLine, where a negative one would become a huge coordinate.
  for (int frame = 0; frame < kCubeFrames; ++frame) {
    ProjectCube(a, b, c);
    ++a, --b, ++c;
    for (int j = 0; j < 8; ++j) {
      minX = std::min<int>(minX, CubeScreenX[j]);
      maxX = std::max<int>(maxX, CubeScreenX[j]);
      minY = std::min<int>(minY, CubeScreenY[j]);
      maxY = std::max<int>(maxY, CubeScreenY[j]);
    }
  }
  EXPECT_EQ(minX, 116);
  EXPECT_EQ(maxX, 204);
  EXPECT_EQ(minY, 32);
  EXPECT_EQ(maxY, 118);
}

TEST_F(WireCubeTest, RotatePaletteCyclesEntries1To128) {
  std::uint8_t* p = Demo().CubePalette;
  // Neighbouring entries differ by 21 in each component, modulo 256, and no two entries are alike,
  // so a step too many or too few shows.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint8_t before[768];
  std::memcpy(before, p, 768);
  RotatePalette();
  for (int e = 1; e <= 127; ++e)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(p[3 * e + k], before[3 * (e + 1) + k]) << e;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[384 + k], before[3 + k]);
  EXPECT_EQ(std::memcmp(p, before, 3), 0);
  EXPECT_EQ(std::memcmp(p + 387, before + 387, 768 - 387), 0);
  // With the call above this makes 128 steps, one full cycle, which must restore the buffer
  // exactly.
  for (int n = 1; n < 128; ++n) RotatePalette();
  EXPECT_EQ(std::memcmp(p, before, 768), 0);
}

TEST_F(WireCubeTest, PaletteComesInOneBlockAndOneBiosCall) {
  dots_test::TraceLog log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Dos) | static_cast<std::uint32_t>(pc::TraceKind::Int10));
  LoadCubePalette();
  pc::M().SetTracer(nullptr, 0);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(Demo().CubePalette[i], AssetByte(kPaletteOffset + i)) << i;
  // The DAC holds six bits per component, while the buffer keeps the whole file byte.
  for (int e = 0; e < 256; ++e)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(dots_test::Dac(e)[k], AssetByte(kPaletteOffset + 3 * e + k) & 63) << e;
  std::vector<std::string> got;
  for (const auto& l : log.lines) got.push_back(l.event + " " + l.fields);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "dos open neonlago.dat");
  EXPECT_EQ(got[1], "dos seek neonlago.dat 403712");
  EXPECT_EQ(got[2], "dos read neonlago.dat 768");
  EXPECT_EQ(got[3], "dos close neonlago.dat");
  // Only the start is compared, so the test does not depend on where the buffer lies in the data
  // segment.
  EXPECT_EQ(got[4].rfind("int10 AX=1012 BX=0000 CX=0100", 0), 0u) << got[4];
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

TEST_F(WireCubeTest, WritePaletteSetsAllEntriesFromTheBuffer) {
  // Values are kept below 64 so that the DAC gives them back unchanged.
  for (int i = 0; i < 768; ++i) Demo().CubePalette[i] = static_cast<std::uint8_t>((i * 5) & 63);
  WritePalette();
  for (int e = 0; e < 256; ++e)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(dots_test::Dac(e)[k], (3 * e + k) * 5 & 63);
}

TEST_F(WireCubeTest, CubeTurnsOverAnUntouchedPictureWhileEntries1To128Cycle) {
  DemoState& d = Demo();
  SetMode13h();
  // WireCube expects the picture in PageA and the palette in CubePalette, so the test does here
  // what VectorBox does before calling it.
  AllocPage(d.PageA);
  pc::DOS().Assign(d.AssetFile, "neonlago.dat");
  pc::DOS().Reset(d.AssetFile);
  pc::DOS().Seek(d.AssetFile, kPictureOffset);
  pc::DOS().BlockRead(d.AssetFile, d.PageA.seg, 0, 64000);
  pc::DOS().Close(d.AssetFile);
  LoadCubePalette();
  std::uint8_t start[768];
  std::memcpy(start, d.CubePalette, 768);

  // Each displayed cube frame shows the palette one more step on, entry 254 steady.
  std::vector<int> steps;
  dots_test::FrameTap tap;
  tap.onFrame = [&](const pc::Frame&) {
    for (int n = 0; n < 128; ++n) {
      bool match = true;
      // After n steps entry e shows the colour that began n places further on, wrapping inside
      // 1..128: for n = 1, entry 1 shows 2 and entry 128 shows 1.
      for (int e = 1; e <= 128 && match; ++e) {
        const int from = 1 + (e - 1 + n) % 128;
        for (int k = 0; k < 3; ++k) match &= dots_test::Dac(e)[k] == (start[3 * from + k] & 63);
      }
      if (match) {
        steps.push_back(n);
        break;
      }
    }
  };
  pc::M().AddObserver(&tap);
  WireCube();
  pc::M().RemoveObserver(&tap);

  // 701 frames: the rotation stands 701 mod 128 = 61 positions on; entry 0 and 129..255 never move.
  for (int e = 1; e <= 128; ++e)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(d.CubePalette[3 * e + k], start[3 * (1 + (e - 1 + 61) % 128) + k]) << e;
  EXPECT_EQ(std::memcmp(d.CubePalette, start, 3), 0);
  EXPECT_EQ(std::memcmp(d.CubePalette + 387, start + 387, 768 - 387), 0);
  // Seen on the display: one step per frame up to 701 mod 128 (the fade's frames match none).
  ASSERT_GE(steps.size(), 700u);
  for (std::size_t i = 1; i < 700; ++i) ASSERT_EQ(steps[i], (steps[i - 1] + 1) % 128) << i;

  // The picture: row 153 is 0, everything else as read.
  for (int off = 0; off < 64000; ++off) {
    const std::uint8_t want = off / 320 == kCubeBlackRow ? 0 : AssetByte(kPictureOffset + off);
    ASSERT_EQ(pc::M().Read8(d.PageA.seg, static_cast<std::uint16_t>(off)), want) << off;
  }
  // The screen: the picture with the last frame's edges in 254 over it, through its corners.
  ProjectCube(static_cast<std::uint8_t>(700), static_cast<std::uint8_t>(-700), static_cast<std::uint8_t>(700));
  int edgePixels = 0;
  for (int off = 0; off < 64000; ++off) {
    const std::uint8_t s = pc::M().Read8(0xA000, static_cast<std::uint16_t>(off));
    const std::uint8_t p = pc::M().Read8(d.PageA.seg, static_cast<std::uint16_t>(off));
    // An edge pixel over a picture byte that is already 254 is not counted, so edgePixels is a
    // lower bound.
    if (s != p) {
      ASSERT_EQ(s, kCubeEdgeColour) << off;
      ++edgePixels;
    }
  }
  EXPECT_GT(edgePixels, 12 * 20);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(dots_test::Screen(CubeScreenX[j], CubeScreenY[j]), kCubeEdgeColour) << j;
  // And the fade leaves it all black.
  for (int e = 1; e < 256; ++e) ASSERT_TRUE(dots_test::DacBlack(e)) << e;
  ReleasePage(d.PageA);
}

TEST(VectorBoxSceneTest, RunsCubeThenSecondScrollerAndGivesItsPageBack) {
  dots_test::PowerOnFor("instant");
  dots_test::TraceLog log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Dos) | static_cast<std::uint32_t>(pc::TraceKind::Mode));
  VectorBox();
  pc::M().SetTracer(nullptr, 0);
  std::vector<std::string> got;
  for (const auto& l : log.lines) got.push_back(l.event + " " + l.fields);
  // The segment of the page is not fixed, so it is taken from the trace itself; the free must name
  // the same one. The second mode set comes from the scroller, after the page is given back.
  const std::vector<std::string> want = {
      "mode 13h",
      "dos alloc 64000 " + got[1].substr(std::string("dos alloc 64000 ").size()),
      "dos open neonlago.dat",
      "dos seek neonlago.dat 339713",
      "dos read neonlago.dat 64000",
      "dos close neonlago.dat",
      "dos open neonlago.dat",
      "dos seek neonlago.dat 403712",
      "dos read neonlago.dat 768",
      "dos close neonlago.dat",
      "dos free 64000 " + got[1].substr(std::string("dos alloc 64000 ").size()),
      "mode 13h",
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
  EXPECT_EQ(std::string(Demo().ScrollText.View()), kSecondScrollText);
  // WireCube and the scroller share FrameIndex, so 200 is the scroller's count and not the cube's.
  EXPECT_EQ(Demo().FrameIndex, 200);
}

}  // namespace

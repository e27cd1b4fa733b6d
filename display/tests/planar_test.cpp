/*
 * Checks the unchained mode through the emulated VGA's registers, its four memory planes and
 * finished frames. EnterPlanarMode has to run before the plotting and panning calls, and each
 * plotting case starts from a fresh machine so that one changed byte can be told from leftovers.
 * The panning tests fill the wide virtual screen, move the display start and compare what is shown
 * with the same arithmetic over coordinates, then check when the routine waits for a retrace.
 */
#include "display/planar.h"

#include <gtest/gtest.h>

#include "display/mode13h.h"
#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;

// The emulated memory keeps the four planes interleaved, so byte 3 of plane 2 is at 4 * 3 + 2 =
// 14.
std::uint8_t PlaneByte(int plane, std::uint32_t offset) { return pc::M().vga().Vram(4 * offset + plane); }

TEST(EnterPlanarMode, UnchainsAndClearsAllFourPlanes) {
  Fresh();
  // Dirtying all 256 KB first proves that the clear reaches all four 64 KB planes.
  for (std::uint32_t i = 0; i < 256 * 1024; ++i) pc::M().vga().Vram(i) = 0x5C;
  EnterPlanarMode();
  pc::Vga& vga = pc::M().vga();
  EXPECT_EQ(vga.Crtc(0x14), 0x00);
  EXPECT_EQ(vga.Crtc(0x17), 0xE3);
  EXPECT_EQ(vga.Seq(0x04), 0x06);
  // All four planes stay enabled for writing, which lets one write clear four pixels at once.
  EXPECT_EQ(vga.Seq(0x02), 0x0F);
  int dirty = 0;
  for (std::uint32_t i = 0; i < 256 * 1024; ++i) dirty += vga.Vram(i) != 0;
  EXPECT_EQ(dirty, 0);
}

// The plane is x & 3 and the offset 160 * y + x / 4. For (322, 1) that is plane 2 and 160 + 80 =
// 240; for (637, 408) it is plane 1 and 65280 + 159 = 65439, close to the end of the 64 KB plane.
TEST(PlanarPlot, PlaneByColumnAndOffsetByRow) {
  struct Case {
    std::uint16_t x, y;
    int plane;
    std::uint32_t offset;
  } cases[] = {
      {0, 0, 0, 0},     {1, 0, 1, 0},      {2, 0, 2, 0},     {3, 0, 3, 0},     {4, 0, 0, 1},
      {639, 199, 3, 31999}, {0, 1, 0, 160}, {322, 1, 2, 240}, {637, 408, 1, 65439},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ")");
    Fresh();
    EnterPlanarMode();
    PlanarPlot(c.x, c.y, 0x9D);
    EXPECT_EQ(pc::M().vga().Seq(0x02), PlaneMaskTable[c.x & 3]);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(PlaneByte(p, c.offset), p == c.plane ? 0x9D : 0) << p;
    int written = 0;
    for (std::uint32_t i = 0; i < 256 * 1024; ++i) written += pc::M().vga().Vram(i) != 0;
    EXPECT_EQ(written, 1);
  }
  EXPECT_EQ(PlaneMaskTable[0], 0x11);
  EXPECT_EQ(PlaneMaskTable[1], 0x22);
  EXPECT_EQ(PlaneMaskTable[2], 0x44);
  EXPECT_EQ(PlaneMaskTable[3], 0x88);
}

// Every virtual pixel its own colour by (x, y), and a palette of 256 distinct colours.
std::uint8_t Pattern(int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 67) & 0xFF); }

TEST(SetDisplayStart, StartAddressPanningAndTheShownWindow) {
  // The start address is 160 * y + x / 4 and the panning value twice x & 3. For (397, 4) that is
  // 640 + 99 = 739 and 2 * 1 = 2.
  struct Case {
    std::uint16_t x, y;
    std::uint16_t start;
    std::uint8_t panning;
  } cases[] = {{397, 4, 739, 2}, {3, 4, 640, 6}, {316, 4, 719, 0}, {0, 0, 0, 0}, {320, 0, 80, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ")");
    Fresh();
    EnterPlanarMode();
    // The low byte picks CRTC register 13h and the high byte is its value: 50h is 80, counted in
    // units of two bytes. It has to match the 160-byte rows that PlanarPlot uses, or the rows
    // would be shown sheared.
    pc::Out16(0x3D4, 0x5013);  // 160 bytes a row: the 640-pixel virtual screen
    // Red takes the low six bits of the index and green the top two, so no two entries look alike
    // and a shown colour identifies its index.
    for (int i = 0; i < 256; ++i)
      SetColour(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i & 63), static_cast<std::uint8_t>(i >> 6), 9);
    // The lowest start row is 4, so the window reaches row 203 and runs on into row 204. 210 rows
    // cover that.
    for (std::uint16_t y = 0; y < 210; ++y)
      for (std::uint16_t x = 0; x < 640; ++x) PlanarPlot(x, y, Pattern(x, y));
    Frames frames;
    SetDisplayStart(c.x, c.y);
    pc::Vga& vga = pc::M().vga();
    EXPECT_EQ((vga.Crtc(0x0C) << 8) | vga.Crtc(0x0D), c.start);
    EXPECT_EQ(vga.Attr(0x13), c.panning);
    EXPECT_TRUE(vga.InVerticalRetrace());
    EXPECT_TRUE(vga.AttrIndex() & 0x20);  // the palette drives the display again
    frames.RunFrames(1);
    const pc::Frame& f = frames.Last();
    ASSERT_EQ(f.mode, pc::DisplayMode::Planar);
    int wrong = 0;
    for (int sy = 0; sy < 200; ++sy) {
      for (int sx = 0; sx < 320; ++sx) {
        // A displayed row is 320 consecutive pixels of the virtual screen: past its right edge
        // it goes on in the row below.
        const int linear = (c.y + sy) * 640 + c.x + sx;
        // With x = 397, column 243 on the display is 397 + 243 = 640, which is column 0 of the
        // next row.
        const std::uint32_t expect = DacRgb(Pattern(linear % 640, linear / 640));
        wrong += PixelAt(f, sx, sy) != expect;
        wrong += RgbAt(f, sx, 2 * sy + 1) != expect;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The first call may wait and ends inside a retrace; the two after it must finish in that same
// retrace. The last one wins: 16 / 4 = 4.
TEST(SetDisplayStart, InsideARetraceItDoesNotWaitForTheNextOne) {
  Fresh();
  EnterPlanarMode();
  SetDisplayStart(8, 0);
  const pc::Picos t0 = pc::M().Now();
  SetDisplayStart(12, 0);
  SetDisplayStart(16, 0);
  EXPECT_LT(pc::M().Now() - t0, 10'000'000ULL);  // a few port accesses, under 10 us
  EXPECT_EQ(pc::M().vga().Crtc(0x0D), 4);
}

TEST(SetDisplayStart, OutsideARetraceItWaitsForTheRetraceBit) {
  Fresh();
  EnterPlanarMode();
  WaitRetrace();
  // WaitRetrace stops at the start of a retrace, so half a frame later another half is left to
  // wait.
  pc::M().Wait(FramePeriod13h() / 2);  // mid-frame
  const pc::Picos t0 = pc::M().Now();
  SetDisplayStart(4, 0);
  const pc::Picos waited = pc::M().Now() - t0;
  EXPECT_GT(waited, FramePeriod13h() / 2 - 2'000'000'000ULL);
  EXPECT_LT(waited, FramePeriod13h() / 2 + 1'000'000ULL);
  EXPECT_EQ(pc::M().vga().BeamLine(), pc::kMode13hTiming.vsyncStart);
}

}  // namespace

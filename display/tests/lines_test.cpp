/*
 * Checks the line and circle routines by drawing into emulated memory and reading back which bytes
 * became nonzero. The pixel tests take a zeroed 64 KB block, draw into it with a nonzero colour
 * and compare the lit offsets, or the points made from them, with worked pixels, a reference walk
 * or the distance from the centre. One test draws into the screen segment and looks at finished
 * frames instead, and another measures emulated time. Fresh has to come first in each drawing
 * test, because the blocks belong to the machine it powers on.
 */
#include "display/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "display/mode13h.h"
#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;
using Point = std::pair<int, int>;

// A 64 KB block, so that any 16-bit offset lies inside it.
std::uint16_t CleanSegment() {
  const std::uint16_t seg = pc::DOS().GetMem(65536);
  for (std::uint32_t off = 0; off < 65536; ++off) pc::M().PokeLinear(pc::Linear(seg, static_cast<std::uint16_t>(off)), 0);
  return seg;
}

std::set<std::uint16_t> LitOffsets(std::uint16_t seg) {
  std::set<std::uint16_t> lit;
  // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and never end the
  // loop. A pixel drawn in colour 0 cannot be found this way.
  for (std::uint32_t off = 0; off < 65536; ++off)
    if (MemAt(seg, static_cast<std::uint16_t>(off))) lit.insert(static_cast<std::uint16_t>(off));
  return lit;
}

std::set<Point> LitPoints(std::uint16_t seg) {
  std::set<Point> pts;
  for (std::uint16_t off : LitOffsets(seg)) pts.insert({off % 320, off / 320});
  return pts;
}

// The values fit the index 4 * (row step + 1) + (column step + 1): down and left is 4 * 2 + 0 = 8,
// which holds 320 - 1 = 319. Indexes 3 and 7 belong to no step and hold 0.
TEST(LineStepTable, StepsByRowAndColumn) {
  const std::int16_t expect[11] = {-321, -320, -319, 0, -1, 0, 1, 0, 319, 320, 321};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(LineStepTable[i], expect[i]) << i;
}

TEST(DrawLine, WorkedSequencesAndStraightLines) {
  struct Case {
    std::uint16_t x1, y1, x2, y2;
    std::vector<Point> pixels;
  };
  // The error sum starts at half the major distance. For (0,0)-(4,1) it starts at 2, goes to 3,
  // then to 4, which reaches major 4, so the second step is the diagonal one. Drawn backwards, the
  // same line breaks at x = 2 as well, and so lights (2,0) instead of (2,1): direction matters for
  // ties.
  std::vector<Case> cases = {
      {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
      {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {7, 9, 7, 9, {{7, 9}}},
      {3, 3, 6, 6, {{3, 3}, {4, 4}, {5, 5}, {6, 6}}},   // 45 degrees
      {6, 2, 3, 5, {{6, 2}, {5, 3}, {4, 4}, {3, 5}}},
      {10, 10, 11, 14, {{10, 10}, {10, 11}, {11, 12}, {11, 13}, {11, 14}}},  // steep
  };
  Case row{0, 10, 319, 10, {}}, rowBack{319, 10, 0, 10, {}}, col{5, 0, 5, 199, {}}, colBack{5, 199, 5, 0, {}};
  for (int x = 0; x < 320; ++x) row.pixels.push_back({x, 10});
  for (int y = 0; y < 200; ++y) col.pixels.push_back({5, y});
  rowBack.pixels = row.pixels;
  colBack.pixels = col.pixels;
  cases.insert(cases.end(), {row, rowBack, col, colBack});

  Fresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    const std::uint16_t seg = CleanSegment();
    DrawLine(c.x1, c.y1, c.x2, c.y2, 12, seg);
    EXPECT_EQ(LitPoints(seg), std::set<Point>(c.pixels.begin(), c.pixels.end()));
    EXPECT_EQ(MemAt(seg, static_cast<std::uint16_t>(320 * c.y2 + c.x2)), 12);
    // Twelve cases at 64 KB each would need 768 KB, more than DOS's 640 KB of conventional memory,
    // so each block is given back.
    pc::DOS().FreeMem(seg, 65536);
  }
}

TEST(DrawLine, ReachingRow200OnTheScreenDrawsOnlyTheVisiblePart) {
  Fresh();
  SetMode13h();
  Frames frames;
  // The end point lies at 320 * 200 + 150 = 64150, inside the segment but past the 64000 bytes
  // that are shown.
  DrawLine(150, 160, 150, 200, 14, ScreenSeg);
  frames.RunFrames(2);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(PixelAt(frames.Last(), x, y), DacRgb(x == 150 && y >= 160 ? 14 : 0)) << x << "," << y;
  EXPECT_EQ(MemAt(ScreenSeg, 64150), 14);
}

// A long line whose error sum carries out of 16 bits: the carry must count as reaching major,
// or the walk takes too few diagonal steps. Compared with the same walk in wide arithmetic
// over coordinates.
TEST(DrawLine, ErrorSumCarryingOutOf16BitsStillStepsDiagonally) {
  Fresh();
  const std::uint16_t seg = CleanSegment();
  // Cut to 16 bits, 89000 becomes 23464, which is below 60000, so a plain 16-bit compare would
  // miss this diagonal step.
  const std::uint32_t dx = 60000, dy = 59000;  // err starts at 30000: 30000 + 59000 carries
  DrawLine(0, 0, static_cast<std::uint16_t>(dx), static_cast<std::uint16_t>(dy), 3, seg);
  std::set<std::uint16_t> expect;
  std::uint64_t x = 0, y = 0, err = dx / 2;
  expect.insert(0);
  for (std::uint32_t n = 0; n < dx; ++n) {
    err += dy;
    if (err >= dx) {
      err -= dx;
      ++y;
    }
    ++x;
    // Offsets wrap at 64 KB just as in the segment, so the path crosses the block many times and
    // the comparison is by offset, not by point.
    expect.insert(static_cast<std::uint16_t>(320 * y + x));
  }
  // Guards the reference itself: 60000 additions of 59000 must give exactly 59000 diagonal steps.
  ASSERT_EQ(y, dy);
  EXPECT_EQ(LitOffsets(seg), expect);
}

// Rounding moves a point by up to 0.5 on each axis, at most sqrt(0.5) = 0.7071 in all, hence the
// limit of 0.7072. At radius 1 the diagonal points are 0.707 from the centre on each axis and
// round to 1, so the ring is the full 3x3 square without its middle.
TEST(DrawCircle, SmallRadiiLightTheRingsAroundTheCentre) {
  struct Case {
    std::int16_t radius;
    std::size_t pixels;
  } cases[] = {{0, 1}, {1, 8}, {2, 16}, {3, 24}};
  Fresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const std::uint16_t seg = CleanSegment();
    DrawCircle(160, 100, c.radius, 7, seg);
    const std::set<Point> lit = LitPoints(seg);
    EXPECT_EQ(lit.size(), c.pixels);
    for (const Point& p : lit) {  // each rounded point lies within half a pixel per axis
      const double dx = p.first - 160, dy = p.second - 100;
      EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), c.radius, 0.7072) << p.first << "," << p.second;
    }
    if (c.radius == 1) {
      std::set<Point> ring;
      for (int y = 99; y <= 101; ++y)
        for (int x = 159; x <= 161; ++x)
          if (x != 160 || y != 100) ring.insert({x, y});
      EXPECT_EQ(lit, ring);
    }
    pc::DOS().FreeMem(seg, 65536);
  }
}

TEST(DrawCircle, LargeCircleStaysOnTheRadius) {
  Fresh();
  const std::uint16_t seg = CleanSegment();
  DrawCircle(160, 100, 90, 9, seg);
  const std::set<Point> lit = LitPoints(seg);
  EXPECT_TRUE(lit.count({250, 100}));
  EXPECT_TRUE(lit.count({70, 100}));
  EXPECT_TRUE(lit.count({160, 190}));
  EXPECT_TRUE(lit.count({160, 10}));
  for (const Point& p : lit) {
    const double dx = p.first - 160, dy = p.second - 100;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 90.0, 0.75) << p.first << "," << p.second;
  }
}

// At radius 0 all points fall on one pixel, yet the time must equal that of radius 80, so the work
// may not depend on the radius. The lower bound is 2562 * 7.6 us, about 19.5 ms.
TEST(DrawCircle, CostsTheSameForEveryRadius) {
  Fresh({}, "486dx40");
  const std::uint16_t seg = CleanSegment();
  pc::Picos spent[2];
  const std::int16_t radii[2] = {0, 80};
  for (int i = 0; i < 2; ++i) {
    const pc::Picos t0 = pc::M().Now();
    DrawCircle(160, 100, radii[i], 5, seg);
    spent[i] = pc::M().Now() - t0;
  }
  EXPECT_EQ(spent[0], spent[1]);
  EXPECT_GT(spent[0], 1281ull * 2 * 7'600'000ull);  // at least the 2562 sines and cosines
}

}  // namespace

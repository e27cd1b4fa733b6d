/*
 * Checks the scroller from a single dot up to whole scenes. DrawDot and LayDotField are verified
 * by reading screen memory back, DotScrollFrame by reading the DAC, because text appears through
 * palette entries turning white or black. Index 40 * r + k, for row r and column k = 1..39, ties
 * the painted dots to those entries. The scene test watches displayed frames through a tap and
 * compares them with a map and dot positions worked out before the scene starts.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "display/mode13h.h"
#include "effects/dots/dot_font.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/tests/dots_fixture.h"

namespace {

using dots_test::DacBlack;
using dots_test::DacWhite;
using dots_test::Screen;

// Every non-zero offset of the screen window, with its value.
std::vector<std::pair<int, std::uint8_t>> Painted() {
  // Zero counts as background, so the tests have to paint in non-zero indices.
  std::vector<std::pair<int, std::uint8_t>> out;
  for (int off = 0; off < 65536; ++off) {
    const std::uint8_t v = pc::M().Read8(0xA000, static_cast<std::uint16_t>(off));
    if (v) out.push_back({off, v});
  }
  return out;
}

// The 21 offsets of a dot centred at (x, y), wrapped as the page wraps.
std::set<int> DotOffsets(int x, int y) {
  std::set<int> s;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (!(std::abs(dx) == 2 && std::abs(dy) == 2)) s.insert((320 * (y + dy) + x + dx) & 0xFFFF);
  return s;
}

class DotScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dots_test::PowerOnFor("instant");
    // The mode set also clears the page. Painted relies on that, as leftovers would be counted as
    // dots.
    SetMode13h();
  }
};

TEST_F(DotScrollerTest, DotIsAFiveByFiveSquareWithoutCorners) {
  DrawDot(100, 100, 7);
  const auto painted = Painted();
  ASSERT_EQ(painted.size(), 21u);
  std::set<int> got;
  for (auto [off, v] : painted) {
    EXPECT_EQ(v, 7);
    got.insert(off);
  }
  std::set<int> want;
  for (int x = 99; x <= 101; ++x) want.insert(320 * 98 + x), want.insert(320 * 102 + x);
  for (int y = 99; y <= 101; ++y)
    for (int x = 98; x <= 102; ++x) want.insert(320 * y + x);
  EXPECT_EQ(got, want);
  for (auto [x, y] : {std::pair{98, 98}, {102, 98}, {98, 102}, {102, 102}}) EXPECT_EQ(Screen(x, y), 0);
}

TEST_F(DotScrollerTest, DotPastTheRightEdgeWrapsIntoTheNextRow) {
  DrawDot(318, 50, 9);
  std::set<int> got;
  for (auto [off, v] : Painted()) got.insert(off);
  EXPECT_EQ(got, DotOffsets(318, 50));
  // Column 320 of rows 49..51 lands at column 0 of rows 50..52; nothing reaches column 1.
  for (int y = 48; y <= 53; ++y) {
    EXPECT_EQ(Screen(0, y), y >= 50 && y <= 52 ? 9 : 0) << y;
    EXPECT_EQ(Screen(1, y), 0) << y;
  }
  // One column further right, columns 320 and 321 both wrap.
  SetMode13h();
  DrawDot(319, 50, 9);
  for (int y = 49; y <= 53; ++y) {
    // Column 320 is the dot's dx = 1, which spans all five rows 48..52 and so lands in rows
    // 49..53. Column 321 is the shorter outer side.
    EXPECT_EQ(Screen(0, y), y >= 49 && y <= 53 ? 9 : 0) << y;
    EXPECT_EQ(Screen(1, y), y >= 50 && y <= 52 ? 9 : 0) << y;
  }
}

TEST_F(DotScrollerTest, WavesFollowTheirPeriod) {
  // The expected values fit 10 + 10 sin(2 pi i / period) for the outer wave and half of that for
  // the inner one. At i = 3 and period 128 this gives 11.47 and 5.73, rounded to 11 and 6.
  BuildDotWaves(128);
  const DemoState& d = Demo();
  EXPECT_EQ(d.OuterWave[0], 10);
  EXPECT_EQ(d.OuterWave[3], 11);
  EXPECT_EQ(d.InnerWave[3], 6);
  EXPECT_EQ(d.OuterWave[32], 20);
  EXPECT_EQ(d.InnerWave[32], 10);
  EXPECT_EQ(d.OuterWave[64], 10);
  EXPECT_EQ(d.OuterWave[96], 0);
  EXPECT_EQ(d.InnerWave[96], 0);
  BuildDotWaves(256);  // half a period: never below the middle
  for (int i = 0; i < 128; ++i) {
    EXPECT_GE(d.OuterWave[i], 10) << i;
    EXPECT_GE(d.InnerWave[i], 5) << i;
  }
  // Half a sine has its top at 64: the values mirror about it and do not fall on the way up.
  for (int j = 1; j < 64; ++j) {
    EXPECT_EQ(d.OuterWave[64 - j], d.OuterWave[64 + j]) << j;
    EXPECT_LE(d.OuterWave[j - 1], d.OuterWave[j]) << j;
  }
  EXPECT_EQ(d.OuterWave[0], 10);
  EXPECT_EQ(d.OuterWave[3], 11);
  EXPECT_EQ(d.OuterWave[64], 20);
  EXPECT_EQ(d.InnerWave[64], 10);
}

struct LayoutCase {
  DotLayout layout;
  std::uint16_t period;
  // Dot column, 1..39; its centre lies at x = 8 * k.
  int k;
  int y[5];
};

TEST_F(DotScrollerTest, FieldDotsStandAtTheLayoutsHeights) {
  // In column 1 the waves stand at 11 and 6. Spread moves the rows apart around 100: 84 - 11 = 73,
  // 92 - 6 = 86, 100, 108 + 6 = 114, 116 + 11 = 127. Wave lifts all five rows together: 73, then
  // steps of 8. In columns 29 to 32 both waves are at 0, so the rows keep their rest heights.
  const LayoutCase cases[] = {
      {DotLayout::Spread, 128, 1, {73, 86, 100, 114, 127}},
      {DotLayout::Spread, 128, 29, {84, 92, 100, 108, 116}},
      {DotLayout::Spread, 128, 30, {84, 92, 100, 108, 116}},
      {DotLayout::Spread, 128, 31, {84, 92, 100, 108, 116}},
      {DotLayout::Spread, 128, 32, {84, 92, 100, 108, 116}},
      {DotLayout::Wave, 128, 1, {73, 81, 89, 97, 105}},
      {DotLayout::Wave, 128, 32, {84, 92, 100, 108, 116}},
  };
  for (const LayoutCase& c : cases) {
    SetMode13h();
    BuildDotWaves(c.period);
    LayDotField(c.layout);
    for (int r = 0; r < 5; ++r)
      for (int off : DotOffsets(8 * c.k, c.y[r]))
        EXPECT_EQ(pc::M().Read8(0xA000, static_cast<std::uint16_t>(off)), 40 * r + c.k)
            << "k " << c.k << " row " << r;
  }
}

TEST_F(DotScrollerTest, EveryDotOfTheFieldIsWholeAndAlone) {
  for (DotLayout layout : {DotLayout::Spread, DotLayout::Wave}) {
    for (std::uint16_t period : {128, 256}) {
      SetMode13h();
      BuildDotWaves(period);
      LayDotField(layout);
      std::map<int, int> count;
      int minX = 320, maxX = -1;
      for (auto [off, v] : Painted()) {
        ++count[v];
        minX = std::min(minX, off % 320);
        maxX = std::max(maxX, off % 320);
      }
      // 195 dots of 21 pixels, each in its own index: r*40 + k, never 0, 40s or above 199.
      EXPECT_EQ(count.size(), 195u);
      // A dot overlapped by a neighbour would lose pixels, so 21 for each index proves that no two
      // overlap.
      for (auto [v, n] : count) {
        EXPECT_EQ(n, 21) << "index " << v;
        EXPECT_NE(v % 40, 0);
        EXPECT_LT(v, 200);
      }
      EXPECT_EQ(minX, 6);
      EXPECT_EQ(maxX, 314);
    }
  }
}

TEST_F(DotScrollerTest, FramesShowTheMapWindowMovingLeft) {
  // A random map: frame n shows in dot (r, k) the cell (r, min(n + k - 1, 399)).
  std::mt19937 rng(1234);
  std::uint8_t original[5][400];
  for (auto& row : original)
    for (auto& cell : row) cell = rng() & 1 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
  std::memcpy(Demo().DotTextMap, original, sizeof original);
  // Marker colours, neither black nor white: they show at the end whether a frame wrote outside
  // entries 1..200.
  SetColour(0, 1, 2, 3);
  for (int i = 201; i < 256; ++i) SetColour(static_cast<std::uint8_t>(i), 4, 5, 6);
  pc::Picos last = 0;
  // 420 frames run past the map's 400 columns, so the clamp to column 399 is tested too.
  // DotScrollFrame is given no frame number; its progress lives in the shared state, and the
  // separate copy serves as the reference.
  for (int n = 0; n < 420; ++n) {
    DotScrollFrame();
    ASSERT_EQ(Demo().PosX, 399);
    ASSERT_EQ(Demo().PosY, 4);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 40; ++c) {
        // A non-zero cell lights its dot whatever its value. Since c runs to 39, entries 40, 80
        // and so on up to 200 are checked as well, although no field dot is painted in them.
        const bool on = original[r][std::min(n + c, 399)] != 0;
        ASSERT_EQ(DacWhite(40 * r + c + 1), on) << "frame " << n << " r " << r << " c " << c;
        ASSERT_EQ(DacBlack(40 * r + c + 1), !on);
      }
    // One frame per retrace, 70 a second.
    if (n > 0) {
      EXPECT_NEAR(static_cast<double>(pc::M().Now() - last), 14.268e9, 0.01e9);
    }
    last = pc::M().Now();
  }
  EXPECT_EQ(dots_test::Dac(0), (std::array<std::uint8_t, 3>{1, 2, 3}));
  for (int i = 201; i < 256; ++i) EXPECT_EQ(dots_test::Dac(i), (std::array<std::uint8_t, 3>{4, 5, 6})) << i;
}

// The scroller scenes, watched on the display: which field dots are lit in each frame.
struct SceneCase {
  const char* name;
  void (*scene)();
  const char* text;
  std::uint16_t period;
  DotLayout layout;
  unsigned frames;
};

class DotScrollerSceneTest : public ::testing::TestWithParam<SceneCase> {};

TEST_P(DotScrollerSceneTest, ShowsTheTextOneColumnPerFrameAndEndsEmpty) {
  const SceneCase& sc = GetParam();
  dots_test::PowerOnFor("instant");
  // The map the scene will show, and the dot centres of its layout, worked out beforehand.
  String255 text{};
  text.Assign(sc.text);
  BuildDotTextMap(text);
  std::uint8_t map[5][400];
  std::memcpy(map, Demo().DotTextMap, sizeof map);
  BuildDotWaves(sc.period);
  int cy[5][40];
  for (int k = 1; k <= 39; ++k) {
    const int i = ColumnWaveIndex[k - 1];
    const int o = Demo().OuterWave[i], in = Demo().InnerWave[i];
    const int spread[5] = {84 - o, 92 - in, 100, 108 + in, 116 + o};
    for (int r = 0; r < 5; ++r) cy[r][k] = sc.layout == DotLayout::Spread ? spread[r] : 84 + 8 * r - o;
  }
  // Wipes the map and waves built for the expectation, so that the scene has to build its own.
  ResetDemoState();

  using Lit = std::array<std::array<bool, 40>, 5>;
  std::vector<Lit> shown;
  std::vector<bool> withOutSideEntriesBlack;
  dots_test::FrameTap tap;
  tap.onFrame = [&](const pc::Frame& f) {
    if (f.mode != pc::DisplayMode::Mode13h) return;
    Lit lit{};
    for (int r = 0; r < 5; ++r)
      for (int k = 1; k <= 39; ++k) {
        const auto rgb = dots_test::FramePixel(f, 8 * k, cy[r][k]);
        // All three channels must be bright, so a coloured or half faded dot does not count as
        // lit.
        lit[r][k] = rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200;
      }
    shown.push_back(lit);
  };
  pc::M().AddObserver(&tap);
  sc.scene();
  pc::M().Wait(20 * pc::kPicosPerSecond / 1000);  // let the last frame's palette be scanned out
  pc::M().RemoveObserver(&tap);

  EXPECT_EQ(Demo().DotTextLength * 5u, sc.frames);
  EXPECT_EQ(Demo().PosX, 399);
  EXPECT_EQ(Demo().PosY, 4);
  // The first frame of the scroll: the first letter at the right edge (none yet for 8 spaces).
  std::size_t first = 0;
  // Frame n starts at map column n; past the end, column 399 repeats.
  auto expected = [&](unsigned n) {
    Lit lit{};
    for (int r = 0; r < 5; ++r)
      for (int k = 1; k <= 39; ++k) lit[r][k] = map[r][std::min<unsigned>(n + k - 1, 399)] != 0;
    return lit;
  };
  while (first < shown.size() && shown[first] != expected(0)) ++first;
  // The scroll may end with the very last frame seen, hence the + 1. If no frame matched, first
  // equals the size and the test stops here, before indexing.
  ASSERT_LT(first + sc.frames, shown.size() + 1) << "the scroll was not seen from its first frame";
  for (unsigned n = 0; n < sc.frames; ++n) ASSERT_EQ(shown[first + n], expected(n)) << "frame " << n;
  // The last frame shows an empty field, and it stays so.
  EXPECT_EQ(shown.back(), Lit{});
  // For the first text, frame 369 starts at map column 369, which is already past its last letter.
  EXPECT_EQ(expected(sc.frames - 1), Lit{});
}

// The frame counts are five per character: 5 * 74, 5 * 40 and 5 * 62.
INSTANTIATE_TEST_SUITE_P(
    Scrollers, DotScrollerSceneTest,
    ::testing::Values(SceneCase{"S4", FirstDotScroller, kFirstScrollText, 128, DotLayout::Spread, 370},
                      SceneCase{"S5", SecondDotScroller, kSecondScrollText, 256, DotLayout::Spread, 200},
                      SceneCase{"S11", ThirdDotScroller, kThirdScrollText, 128, DotLayout::Wave, 310}),
    [](const ::testing::TestParamInfo<SceneCase>& p) { return std::string(p.param.name); });

}  // namespace

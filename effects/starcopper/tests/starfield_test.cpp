// The starfield: projection and colour rules, the 16-bit old position, resets at the edges, the
// speed rule, what a star may overwrite, the two text drivers and the frame counts of the three
// interludes (counted by replaying the stars from the same seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <random>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "effects/starcopper/starfield.h"
#include "effects/starcopper/tests/starcopper_fixture.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace starcopper_test {
namespace {

struct StarState {
  std::array<Star, kStarCount> stars;
  std::array<std::uint16_t, kStarCount> speed;
  std::uint32_t seed;
  bool operator==(const StarState& o) const {
    for (int n = 0; n < kStarCount; ++n)
      if (stars[n].x != o.stars[n].x || stars[n].y != o.stars[n].y || stars[n].z != o.stars[n].z) return false;
    return speed == o.speed && seed == o.seed;
  }
};

StarState Capture() {
  StarState s;
  std::memcpy(s.stars.data(), Demo().Stars, sizeof(Demo().Stars));
  std::memcpy(s.speed.data(), Demo().StarSpeed, sizeof(Demo().StarSpeed));
  s.seed = pc::DOS().RandSeed();
  return s;
}

// The stars as InitStars leaves them right after power-on, moved on by n frames. The stars'
// course depends only on the seed and the frames, not on what the screen holds.
StarState Replay(int frames) {
  PowerOnFor("instant");
  SetMode13h();
  InitStars();
  for (int i = 0; i < frames; ++i) StepStars();
  return Capture();
}

// Every star but the first parked at x = y = -50, z = 200: speed 0 for ever, at (110, 50).
void ParkStars() {
  for (int n = 0; n < kStarCount; ++n) {
    Demo().Stars[n] = Star{-50, -50, 200};
    Demo().StarSpeed[n] = 0;
  }
}

void PlaceStar(std::int16_t x, std::int16_t y, std::int16_t z, std::uint16_t speed) {
  Demo().Stars[0] = Star{x, y, z};
  Demo().StarSpeed[0] = speed;
}

bool LooksReset(const Star& s) { return s.x >= -50 && s.x <= 49 && s.y >= -50 && s.y <= 49 && s.z >= 200 && s.z <= 299; }

// Nonzero screen pixels other than the parked stars' (110, 50).
std::map<int, std::uint8_t> LitPixels() {
  std::map<int, std::uint8_t> lit;
  for (int off = 0; off < 64000; ++off)
    if (ScreenAt(off) != 0 && off != 50 * 320 + 110) lit[off] = ScreenAt(off);
  return lit;
}

class Starfield : public ::testing::Test {
 protected:
  void SetUp() override {
    PowerOnFor("instant");
    SetMode13h();
  }
};

TEST(StarProjection, RoundsTheQuotientHalfToEven) {
  PowerOnFor("instant");
  struct Case {
    std::int32_t product;
    std::uint16_t centre;
    std::int16_t expected;
  };
  const Case cases[] = {
      {300, 160, 162},   {500, 160, 162},   {100, 160, 160},  {-100, 160, 160}, {-300, 160, 158},
      {299, 160, 161},   {700, 160, 164},   {300, 100, 102},  {-500, 100, 98},  {-48200, 160, -81},
      {17336, 160, 247}, {-32000, 160, 0},  {32000, 160, 320}, {-20000, 100, 0}, {-1033250, 160, -5006},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<std::int16_t>(ProjectStar(c.product, c.centre)), c.expected) << c.product << " about " << c.centre;
}

TEST(StarProjection, ColourFollowsDepth) {
  const std::pair<std::int16_t, std::uint8_t> cases[] = {
      {200, 7}, {299, 7}, {300, 8}, {1049, 12}, {3749, 30}, {3750, 31}, {4000, 31}, {20000, 31}, {20665, 31}};
  for (auto [z, colour] : cases) EXPECT_EQ(StarColour(z), colour) << z;
}

TEST_F(Starfield, OldPositionUsesWrappedProductsAndResetErasesThere) {
  // x = -50, z = 964: x*z = -48200 reads as 17336, column 247; the real star is at column -81.
  for (std::uint8_t under : {std::uint8_t{20}, std::uint8_t{200}}) {
    SetUp();
    ParkStars();
    PlaceStar(-50, 0, 964, 0);
    SetScreen(247, 100, under);
    SetScreen(248, 100, 20);
    StepStars();
    // Step 1 clears a dim pixel there; the reset that follows (the new column is off the screen)
    // erases by the same wrapped column whatever the pixel holds.
    EXPECT_EQ(Screen(247, 100), 0) << int(under);
    EXPECT_EQ(Screen(248, 100), 20);
    EXPECT_TRUE(LooksReset(Demo().Stars[0]));
    const auto lit = LitPixels();
    EXPECT_EQ(lit.size(), 1u) << "a reset star is not drawn in the frame of its reset";
  }
}

TEST_F(Starfield, EdgeRowsAndColumnsResetTheStarInsteadOfDrawingIt) {
  struct Case {
    std::int16_t x, y, z;
    int column, row;  // where the star lands
    bool drawn;
  };
  const Case cases[] = {
      {-50, 0, 640, 0, 100, false},  {40, 0, 800, 320, 100, false}, {0, -50, 400, 160, 0, false},
      {0, 40, 500, 160, 200, false}, {-50, 0, 636, 1, 100, true},   {30, 0, 1060, 319, 100, true},
      {0, -50, 396, 160, 1, true},   {0, 33, 600, 160, 199, true},
  };
  for (const Case& c : cases) {
    SetUp();
    ParkStars();
    PlaceStar(c.x, c.y, c.z, 0);
    StepStars();
    const Star& s = Demo().Stars[0];
    const auto lit = LitPixels();
    if (c.drawn) {
      EXPECT_EQ(s.z, c.z) << c.column << "," << c.row;
      ASSERT_EQ(lit.size(), 1u) << c.column << "," << c.row;
      EXPECT_EQ(lit.begin()->first, c.row * 320 + c.column);
      EXPECT_EQ(lit.begin()->second, StarColour(c.z));
    } else {
      EXPECT_TRUE(LooksReset(s)) << c.column << "," << c.row;
      EXPECT_TRUE(lit.empty()) << c.column << "," << c.row;
    }
  }
}

TEST_F(Starfield, SpeedRule) {
  struct Case {
    std::int16_t x, y, z;
    std::uint16_t speed;
  };
  const Case cases[] = {{10, 5, 3000, 100}, {-50, 49, 300, 2}, {20, -30, 200, 4},
                      {0, 0, 20000, 665}, {-50, -50, 397, 0}, {30, 30, 600, 16}};
  for (const Case& c : cases) {
    SetUp();
    ParkStars();
    PlaceStar(c.x, c.y, c.z, 0);
    StepStars();
    EXPECT_EQ(Demo().Stars[0].z, c.z);
    EXPECT_EQ(Demo().StarSpeed[0], c.speed) << c.x << "," << c.y << "," << c.z;
  }
}

TEST_F(Starfield, StarOnTheDiagonalCornerNeverMoves) {
  ParkStars();
  for (int frame = 0; frame < 300; ++frame) {
    StepStars();
    ASSERT_EQ(Screen(110, 50), kFarStarColour) << frame;
  }
  for (int n = 0; n < kStarCount; ++n) {
    EXPECT_EQ(Demo().Stars[n].z, 200);
    EXPECT_EQ(Demo().StarSpeed[n], 0);
  }
  EXPECT_TRUE(LitPixels().empty());
}

TEST_F(Starfield, StarPassingTheFarLimitIsErasedWhereItWasJustDrawn) {
  // z 19880 + 150 = 20030: drawn at column 260 (20030 / 200 = 100.15); the erase after the reset
  // uses the advanced z and finds it there (the old z would give column 259).
  ParkStars();
  PlaceStar(1, 0, 19880, 150);
  StepStars();
  EXPECT_EQ(Screen(260, 100), 0);
  EXPECT_TRUE(LooksReset(Demo().Stars[0]));
}

TEST_F(Starfield, DimPixelUnderTheOldPositionIsClearedBrightOneKept) {
  // A star at (170, 110) standing still (speed 0 this frame).
  struct Case {
    std::uint8_t under;
    std::uint8_t after;
  };
  for (const Case& c : {Case{31, kFarStarColour}, Case{1, kFarStarColour}, Case{32, 32}, Case{255, 255}}) {
    SetUp();
    ParkStars();
    PlaceStar(10, 10, 200, 0);
    SetScreen(170, 110, c.under);
    StepStars();
    EXPECT_EQ(Screen(170, 110), c.after) << int(c.under);
    EXPECT_EQ(Demo().Stars[0].z, 200) << "not reset";
  }
}

TEST_F(Starfield, StarsNeverOverwriteAPixelWithAnotherColour) {
  std::mt19937 rng(7);
  for (int off = 0; off < 64000; ++off)
    if (rng() % 8 == 0) pc::M().PokeLinear(0xA0000 + off, static_cast<std::uint8_t>(1 + rng() % 255));
  InitStars();
  std::vector<std::uint8_t> before(64000);
  int resets = 0;
  for (int frame = 0; frame < 400; ++frame) {
    for (int off = 0; off < 64000; ++off) before[off] = ScreenAt(off);
    StarState s0 = Capture();
    StepStars();
    for (int n = 0; n < kStarCount; ++n)
      if (Demo().Stars[n].z < s0.stars[n].z) ++resets;
    for (int off = 0; off < 64000; ++off) {
      const std::uint8_t now = ScreenAt(off);
      // A dim pixel (31 or less) may be erased and then take a star; a brighter one only ever
      // goes black, through a reset's erase.
      if (before[off] > kNearStarColour && now != before[off]) {
        ASSERT_EQ(now, 0) << "frame " << frame << " offset " << off << " was " << int(before[off]);
      }
    }
  }
  EXPECT_GT(resets, 50) << "the stars flew out and came back";
}

TEST(StarText, EmptyTextDrawsCopiesAndStepsNothing) {
  PowerOnFor("486dx40");
  SetMode13h();
  AllocPage(Demo().PageA);
  LoadBigFontA();
  InitStars();
  for (int i = 0; i < 20; ++i) StepStars();
  SetPage(Demo().PageA.seg, 5, 5, 99);
  std::vector<std::uint8_t> screen(64000);
  for (int off = 0; off < 64000; ++off) screen[off] = ScreenAt(off);
  const StarState stars = Capture();
  const pc::Picos t0 = pc::M().Now();
  StarText(10, 10, "");
  StarScroll("");
  // Two procedure calls, nothing more: a frame or a copy would cost milliseconds.
  EXPECT_LT(pc::M().Now() - t0, kMs / 100);
  EXPECT_TRUE(Capture() == stars);
  for (int off = 0; off < 64000; ++off) ASSERT_EQ(ScreenAt(off), screen[off]) << off;
  EXPECT_EQ(Page(Demo().PageA.seg, 5, 5), 99);
}

TEST(StarText, LettersReplaceTheirCellsAndTheLastCopyWipesTheStars) {
  PowerOnFor("instant");
  SetMode13h();
  AllocPage(Demo().PageA);
  ClearPage(Demo().PageA.seg);
  LoadBigFontA();
  InitStars();
  const std::uint16_t page = Demo().PageA.seg;
  for (auto [x, y] : {std::pair{60, 51}, {93, 51}, {61, 50}, {61, 67}, {92, 67}}) SetPage(page, x, y, 77);
  SetPage(page, 70, 60, 5);  // inside the first cell: overwritten
  StarText(60, 50, "A!");
  for (int i = 1; i <= 2; ++i) {
    const int code = i == 1 ? 'A' : '!';
    for (int j = 1; j <= 16; ++j)
      for (int k = 1; k <= 16; ++k)
        ASSERT_EQ(Page(page, 60 + (i - 1) * 16 + j, 50 + k), GlyphByte(code, j, k)) << i << " " << j << " " << k;
  }
  for (auto [x, y] : {std::pair{60, 51}, {93, 51}, {61, 50}, {61, 67}, {92, 67}}) EXPECT_EQ(Page(page, x, y), 77);
  for (int off = 0; off < 64000; ++off) ASSERT_EQ(ScreenAt(off), pc::M().PeekLinear(pc::Linear(page, 0) + off)) << off;
}

TEST(StarText, ElevenFramesPerLetter) {
  PowerOnFor("instant");
  SetMode13h();
  AllocPage(Demo().PageA);
  LoadBigFontA();
  InitStars();
  StarText(0, 0, "NEON");
  const StarState after = Capture();
  EXPECT_TRUE(Replay(44) == after);
  EXPECT_FALSE(Replay(43) == after);
  EXPECT_FALSE(Replay(45) == after);
}

TEST(StarScroll, SeventeenColumnsPerLetterSixteenFrames) {
  PowerOnFor("instant");
  SetMode13h();
  AllocPage(Demo().PageA);
  ClearPage(Demo().PageA.seg);
  LoadBigFontA();
  InitStars();
  const std::uint16_t page = Demo().PageA.seg;
  SetPage(page, 5, 99, 77);
  SetPage(page, 319, 116, 78);
  const std::string text = "ABCDEFGHIJKLMNOPQRST";  // 340 columns: the first 20 have left
  StarScroll(text);
  const StarState after = Capture();
  // The stream of columns: 16 of each glyph, then a black one; the band shows its last 320.
  std::vector<std::array<std::uint8_t, 16>> stream;
  for (char ch : text) {
    for (int j = 1; j <= 16; ++j) {
      std::array<std::uint8_t, 16> col{};
      for (int k = 1; k <= 16; ++k) col[k - 1] = GlyphByte(ch, j, k);
      stream.push_back(col);
    }
    stream.push_back({});
  }
  ASSERT_EQ(stream.size(), 340u);
  for (int x = 0; x < 320; ++x)
    for (int r = 0; r < 16; ++r)
      ASSERT_EQ(Page(page, x, 100 + r), stream[20 + x][r]) << "column " << x << " row " << 100 + r;
  EXPECT_EQ(Page(page, 5, 99), 77);
  EXPECT_EQ(Page(page, 319, 116), 78);
  // The gap column's copy comes last: the screen is the page, without stars.
  for (int off = 0; off < 64000; ++off) ASSERT_EQ(ScreenAt(off), pc::M().PeekLinear(pc::Linear(page, 0) + off)) << off;
  EXPECT_TRUE(Replay(20 * 16) == after);
  EXPECT_FALSE(Replay(20 * 16 - 1) == after);
  EXPECT_FALSE(Replay(20 * 17) == after);
}

// The three interludes: their frame counts, the palette with its text entry, the text left in
// the page and on the screen, and every buffer released.
struct InterludeCase {
  const char* name;
  void (*scene)();
  int frames;
  std::uint8_t monitor;
};

void PrintTo(const InterludeCase& c, std::ostream* os) { *os << c.name; }

class Interlude : public ::testing::TestWithParam<InterludeCase> {};

TEST_P(Interlude, RunsItsFramesAndReleasesItsBuffers) {
  const InterludeCase& c = GetParam();
  PowerOnFor("instant", 2, c.monitor);
  c.scene();
  const StarState after = Capture();
  const std::uint16_t page = Demo().PageA.seg;
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
  for (int e = 0; e < 256; ++e) {
    const std::array<std::uint8_t, 3> want =
        e == 254 ? (c.monitor == 1 ? std::array<std::uint8_t, 3>{0, 0, 63} : std::array<std::uint8_t, 3>{63, 63, 63})
                 : StarPaletteEntry(e);
    ASSERT_EQ(Dac(e), want) << e;
  }
  const std::string name = c.name;
  if (name == "S7") {
    EXPECT_EQ(Page(page, 61, 51), GlyphByte('A', 1, 1));          // "AND NOW SOME" at (60, 50)
    EXPECT_EQ(Page(page, 6 + 17 * 16, 111), GlyphByte('!', 1, 1));  // the 18th letter at (5, 110)
    EXPECT_EQ(Page(page, 96, 3), GlyphByte(' ', 16, 3));  // the six spaces at (0, 0)
  } else if (name == "S13") {
    EXPECT_EQ(Page(page, 41 + 14 * 16, 51), GlyphByte('!', 1, 1));
    EXPECT_EQ(Page(page, 1, 101), GlyphByte('W', 1, 1));
    EXPECT_EQ(Page(page, 1 + 18 * 16, 131), GlyphByte('!', 1, 1));
  } else {
    // After the 20 trailing spaces the band holds only space columns and gaps.
    for (int x = 0; x < 320; ++x) {
      const int s = (1037 - 320 + x) % 17;  // position in its letter's 17 columns
      EXPECT_EQ(Page(page, x, 101), s == 16 ? 0 : GlyphByte(' ', s + 1, 2)) << x;
    }
  }
  for (int off = 0; off < 64000; ++off) ASSERT_EQ(ScreenAt(off), pc::M().PeekLinear(pc::Linear(page, 0) + off)) << off;
  EXPECT_TRUE(Replay(c.frames) == after) << c.frames << " starfield frames";
  EXPECT_FALSE(Replay(c.frames - 1) == after);
  EXPECT_FALSE(Replay(c.frames + 1) == after);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Interlude,
                         ::testing::Values(InterludeCase{"S7", CopperInterlude, 396, 1},
                                           InterludeCase{"S13", SurpriseInterlude, 550, 0},
                                           InterludeCase{"S15", GreetingsInterlude, 976, 1}),
                         [](const ::testing::TestParamInfo<InterludeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace starcopper_test

namespace starcopper_test {
namespace {

// What the beam shows: on each real machine, stars in the frames scanned out while an interlude
// runs. Nothing paces these loops; the stars stand in the screen from their drawing until the
// next page copy, and the beam sees those that stand when it passes.
struct VisibleCase {
  const char* profile;
  bool scroll;  // S15 rather than S7
};
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << (c.scroll ? "S15 on " : "S7 on ") << c.profile; }

class StarsOnScreen : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(StarsOnScreen, MostFramesShowStars) {
  const VisibleCase& c = GetParam();
  PowerOnFor(c.profile);
  std::vector<int> perFrame;
  FrameHook hook([&](const pc::Frame& f) {
    if (f.mode != pc::DisplayMode::Mode13h || pc::DOS().Blocks().size() != 2) return;  // font and page held
    const pc::Dac& dac = pc::M().vga().dac();
    std::array<std::uint32_t, 25> star;
    for (int e = 7; e <= 31; ++e) star[e - 7] = dac.Rgb(static_cast<std::uint8_t>(e));
    const std::uint16_t page = Demo().PageA.seg;
    int n = 0;
    for (int y = 1; y < 200; ++y)
      for (int x = 1; x < 320; ++x) {
        const std::uint32_t rgb = FrameRgb(f, x, 2 * y);
        if (rgb == 0 || Page(page, x, y) != 0) continue;
        if (std::find(star.begin(), star.end(), rgb) != star.end()) ++n;
      }
    perFrame.push_back(n);
  });
  pc::M().AddObserver(&hook);
  const pc::Picos t0 = pc::M().Now();
  if (c.scroll) GreetingsInterlude();
  else CopperInterlude();
  const double seconds = static_cast<double>(pc::M().Now() - t0) / pc::kPicosPerSecond;
  pc::M().RemoveObserver(&hook);
  ASSERT_GT(perFrame.size(), 20u);
  // The first frames come before the stars have moved off their first places.
  std::vector<int> sorted(perFrame.begin() + 5, perFrame.end());
  std::sort(sorted.begin(), sorted.end());
  const int median = sorted[sorted.size() / 2];
  const auto none = std::count(sorted.begin(), sorted.end(), 0);
  std::printf("%s %s: %.2f s, %zu frames, stars per frame: median %d, max %d, frames without %ld\n", c.profile,
              c.scroll ? "S15" : "S7", seconds, perFrame.size(), median, sorted.back(), static_cast<long>(none));
  EXPECT_GE(median, 5);
  EXPECT_LE(none * 10, static_cast<long>(sorted.size())) << "no more than one frame in ten without a star";
}

INSTANTIATE_TEST_SUITE_P(Machines, StarsOnScreen,
                         ::testing::Values(VisibleCase{"386dx40", false}, VisibleCase{"486dx40", false},
                                           VisibleCase{"486dx2-66", false}, VisibleCase{"386dx40", true},
                                           VisibleCase{"486dx40", true}, VisibleCase{"486dx2-66", true}),
                         [](const ::testing::TestParamInfo<VisibleCase>& p) {
                           std::string name = std::string(p.param.scroll ? "S15_" : "S7_") + p.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace starcopper_test

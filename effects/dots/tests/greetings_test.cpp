#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "display/mode13h.h"
#include "effects/dots/dot_font.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/greetings.h"
#include "effects/dots/tests/dots_fixture.h"

namespace {

using dots_test::Screen;

TEST(GreetingsTextTest, SixNamesBetweenSevenAndFourSpacesInTheFont) {
  dots_test::PowerOnFor("instant");
  const std::string text = kGreetingsText;
  ASSERT_EQ(text.size(), 75u);
  EXPECT_EQ(text.substr(0, 7), std::string(7, ' '));
  EXPECT_NE(text[7], ' ');
  EXPECT_EQ(text.substr(71), std::string(4, ' '));
  EXPECT_NE(text[70], ' ');
  // Six names separated by " - ", none empty and none with a hyphen of its own.
  const std::string body = text.substr(7, 64);
  std::vector<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = body.find(" - ", from);
    names.push_back(body.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 3;
  }
  ASSERT_EQ(names.size(), 6u);
  for (const std::string& n : names) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.find('-'), std::string::npos) << n;
    EXPECT_NE(n.front(), ' ') << n;
    EXPECT_NE(n.back(), ' ') << n;
  }
  for (char c : text) EXPECT_NE(FindDotGlyph(static_cast<std::uint8_t>(c)), nullptr) << c;
  // It fits the map, and its last dot has left the rings by the last of its 375 frames.
  String255 s{};
  s.Assign(text);
  BuildDotTextMap(s);
  EXPECT_LE(Demo().DotColumn, 400);
  for (int r = 0; r < 5; ++r)
    for (int c = 5 * 75 - 1; c < 400; ++c) EXPECT_EQ(Demo().DotTextMap[r][c], 0) << c;
}

class GreetingsRingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dots_test::PowerOnFor("instant");
    SetMode13h();
    LayDotRings();
  }
};

TEST_F(GreetingsRingsTest, RingDotsStandWhereTheTableSays) {
  struct Dot {
    int c;
    int x[5], y[5];
  };
  const Dot dots[] = {
      {1, {171, 170, 169, 167, 166}, {199, 191, 183, 175, 168}},
      {2, {182, 180, 177, 174, 172}, {196, 189, 181, 174, 166}},
      {20, {156, 156, 157, 157, 158}, {60, 68, 76, 84, 92}},
      {39, {157, 157, 158, 158, 158}, {200, 192, 184, 176, 168}},
  };
  for (const Dot& d : dots)
    for (int r = 0; r < 5; ++r) {
      const int index = 40 * (r + 1) - d.c;
      // The centre and the four arms of the dot (row 200 lies in the unseen memory).
      for (auto [dx, dy] : {std::pair{0, 0}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}})
        EXPECT_EQ(pc::M().Read8(0xA000, static_cast<std::uint16_t>(320 * (d.y[r] + dy) + d.x[r] + dx)), index)
            << "ring " << r << " dot " << d.c;
    }
  // Every index of the rings is used by one whole dot, the map's column 39 by none.
  std::map<int, int> count;
  for (int off = 0; off < 65536; ++off) {
    const std::uint8_t v = pc::M().Read8(0xA000, static_cast<std::uint16_t>(off));
    if (v) ++count[v];
  }
  EXPECT_EQ(count.size(), 195u);
  for (auto [v, n] : count) {
    EXPECT_GE(n, 15) << v;  // neighbours on the inner rings may cover a few pixels
    EXPECT_NE(v % 40, 0) << v;
    EXPECT_LT(v, 200);
  }
}

TEST_F(GreetingsRingsTest, BoxHidesDot39AndLeavesTheRightOfDot1) {
  DrawRingGate();
  std::set<std::pair<int, int>> dot1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t v = Screen(x, y);
      for (int r = 0; r < 5; ++r) EXPECT_NE(v, 40 * r + 1) << "dot 39 of ring " << r << " at " << x << "," << y;
      if (v == 39) dot1.insert({x, y});
      if (v == 79 || v == 119) {
        EXPECT_GE(x, 171);
      }
      EXPECT_NE(v, 159);  // dot 1 of rings 3 and 4 lies wholly under the box
      EXPECT_NE(v, 199);
    }
  const std::set<std::pair<int, int>> want = {{171, 197}, {172, 197}, {171, 198}, {172, 198},
                                              {173, 198}, {171, 199}, {172, 199}, {173, 199}};
  EXPECT_EQ(dot1, want);
  // The triangle on the box: its left side, the upper edge down to the tip, the tip.
  for (int y = 160; y <= 199; ++y) EXPECT_EQ(Screen(150, y), kTriangleColour) << y;
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(Screen(150 + i, 160 + i), kTriangleColour) << i;
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(Screen(150 + i, 200 - i), kTriangleColour) << i;
  EXPECT_EQ(Screen(160, 180), 0);
  EXPECT_EQ(Screen(152, 175), 0);
}

// The frame starts of the scroll in a trace of the DAC write index: a frame writes 01..C8.
std::vector<pc::Picos> ScrollFrameStarts(const dots_test::TraceLog& log) {
  std::vector<int> index;
  for (const auto& l : log.lines) index.push_back(static_cast<int>(std::strtol(l.fields.c_str() + 4, nullptr, 16)));
  std::vector<pc::Picos> starts;
  std::size_t i = 0;
  while (i < index.size()) {
    std::size_t j = i;
    while (j < index.size() && index[j] == static_cast<int>(j - i) + 1) ++j;
    if (j - i == 200 && (j == index.size() || index[j] != 201)) starts.push_back(log.lines[i].t);
    i = j > i ? j : i + 1;
  }
  return starts;
}

struct PaceCase {
  std::uint8_t speedClass;
  int pauseMs;
};

class GreetingsPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(GreetingsPaceTest, EachFrameIsThePauseAndTheNextRetrace) {
  const PaceCase& pcase = GetParam();
  dots_test::PowerOnFor("486dx40", pcase.speedClass);
  dots_test::TraceLog log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Out), {0x3C8});
  pc::Picos framePeriod = 0;
  dots_test::FrameTap tap;
  tap.onFrame = [&](const pc::Frame& f) { framePeriod = f.duration; };
  pc::M().AddObserver(&tap);
  const pc::Picos begin = pc::M().Now();
  GreetingsScroll();
  const pc::Picos end = pc::M().Now();
  pc::M().RemoveObserver(&tap);
  pc::M().SetTracer(nullptr, 0);

  const std::vector<pc::Picos> starts = ScrollFrameStarts(log);
  ASSERT_EQ(starts.size(), 375u);
  ASSERT_GT(framePeriod, 0u);
  const pc::Picos pause = static_cast<pc::Picos>(pcase.pauseMs) * pc::kPicosPerSecond / 1000;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const pc::Picos gap = starts[i] - starts[i - 1];
    // A whole number of displayed frames: the palette writes start right after a retrace begins.
    const double frames = static_cast<double>(gap) / static_cast<double>(framePeriod);
    ASSERT_NEAR(frames, std::round(frames), 0.001) << i;
    // The pause, then the wait for the first retrace after it (the frame's work is under 2 ms).
    ASSERT_GE(gap, pause) << i;
    ASSERT_LT(gap, pause + framePeriod + 2 * pc::kPicosPerSecond / 1000) << i;
  }
  const double seconds = static_cast<double>(end - begin) / pc::kPicosPerSecond;
  const double gapMs = static_cast<double>(starts[1] - starts[0]) * 1000 / pc::kPicosPerSecond;
  std::printf("speed class %d: frame every %.2f ms, scene %.2f s\n", pcase.speedClass, gapMs, seconds);
  // The fade after the last frame leaves the palette black.
  for (int e = 1; e < 256; ++e) ASSERT_TRUE(dots_test::DacBlack(e)) << e;
}

INSTANTIATE_TEST_SUITE_P(SpeedClasses, GreetingsPaceTest,
                         ::testing::Values(PaceCase{1, 70}, PaceCase{2, 100}, PaceCase{3, 200}),
                         [](const ::testing::TestParamInfo<PaceCase>& p) {
                           return "Class" + std::to_string(p.param.speedClass);
                         });

TEST(GreetingsKeysTest, OtherKeyIsReadAndIgnored) {
  dots_test::PowerOnFor("instant", 1);
  pc::M().ScheduleKey(pc::M().Now() + 3 * pc::kPicosPerSecond, pc::KeyCode{'x', 0x2D});
  GreetingsScroll();
  EXPECT_EQ(Demo().LastKey, 'x');
  EXPECT_EQ(pc::M().QueuedKeys(), 0u);
  EXPECT_EQ(Demo().FrameIndex, 375);
}

TEST(GreetingsKeysTest, EscapeEndsTheShowAtTheNextFrame) {
  dots_test::PowerOnFor("instant", 1);
  const pc::Picos keyAt = pc::M().Now() + 3 * pc::kPicosPerSecond;
  pc::M().ScheduleKey(keyAt, pc::KeyCode{27, 0x01});
  std::uint16_t framesDone = 0;
  try {
    GreetingsScroll();
    FAIL() << "the scene ran to its end";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 0);
    framesDone = Demo().FrameIndex;
  }
  // Frames of at most about 86 ms (70 ms pause and the retrace): the poll after the key stops it.
  EXPECT_GE(framesDone, 3000 / 86);
  EXPECT_LE(framesDone, 3000 / 70 + 1);
  EXPECT_EQ(Demo().LastKey, 27);
}

TEST(GreetingsSceneTest, BannerAndItsPaletteComeFromRegions17And18) {
  dots_test::PowerOnFor("instant", 2);
  dots_test::TraceLog log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Dos));
  GreetingsScroll();
  pc::M().SetTracer(nullptr, 0);
  std::vector<std::string> seeks;
  std::size_t reads = 0;
  for (const auto& l : log.lines) {
    if (l.fields.rfind("seek", 0) == 0) seeks.push_back(l.fields);
    if (l.fields.rfind("read", 0) == 0) ++reads;
  }
  EXPECT_EQ(seeks, (std::vector<std::string>{"seek neonlago.dat 1278721", "seek neonlago.dat 1294720"}));
  EXPECT_EQ(reads, 0u);  // byte by byte: no block reads
  // The banner rows as read; outside the scroll's entries the file palette stays but for the fade.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(Screen(x, y), dots_test::AssetByte(1278721 + 320 * y + x)) << x << "," << y;
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

}  // namespace

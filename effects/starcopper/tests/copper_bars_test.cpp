// Copper bars: one bar's nine entries, the six rolling bars' erase/draw order, the sine tables,
// and the shared frame loop (its order within a frame, its count, escape).
#include <gtest/gtest.h>

#include <set>

#include "display/mode13h.h"
#include "effects/starcopper/copper_bars.h"
#include "effects/starcopper/tests/starcopper_fixture.h"
#include "platform/keycodes.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace starcopper_test {
namespace {

constexpr std::array<std::uint8_t, 3> kSentinel = {1, 2, 3};

class Copper : public ::testing::Test {
 protected:
  void SetUp() override {
    PowerOnFor("instant");
    SetMode13h();
    for (int e = 0; e < 256; ++e) SetDac(e, kSentinel[0], kSentinel[1], kSentinel[2]);
    pc::M().SetTracer(&trace_, Traced(pc::TraceKind::Out), {0x3C8});
  }
  // Indices written to 3C8h since the last call.
  std::vector<int> Indices() {
    std::vector<int> v;
    for (const TraceLine& l : trace_.lines) v.push_back(std::stoi(l.fields.substr(4), nullptr, 16));
    trace_.lines.clear();
    return v;
  }
  TraceLog trace_;
};

std::array<std::uint8_t, 3> BarColour(int type, int k) {
  const std::uint8_t level = type == kBarErase ? 0 : kBarRamp[k];
  switch (type % 3) {
    case 0: return {level, 0, 0};
    case 1: return {0, level, 0};
    default: return {0, 0, level};
  }
}

TEST_F(Copper, BarWritesNineEntriesAfterItsBaseAndNothingElse) {
  struct Case {
    std::uint8_t base, type;
  };
  for (const Case& c : {Case{90, 0}, Case{10, 1}, Case{100, 2}, Case{0, 3}, Case{150, 4}, Case{200, 5}, Case{60, 6}}) {
    SetUp();
    CopperBar(c.base, c.type);
    std::vector<int> want;
    for (int k = 1; k <= 9; ++k) want.push_back(c.base + k);
    EXPECT_EQ(Indices(), want);
    for (int e = 0; e < 256; ++e) {
      const int k = e - c.base - 1;
      if (k >= 0 && k < 9) EXPECT_EQ(Dac(e), BarColour(c.type, k)) << int(c.type) << " entry " << e;
      else EXPECT_EQ(Dac(e), kSentinel) << int(c.type) << " entry " << e;
    }
  }
  // The red bar of the description: 13, 26, 39, 52, 63, 52, 39, 26, 13 in 91..99.
  SetUp();
  CopperBar(90, 0);
  const std::uint8_t red[9] = {13, 26, 39, 52, 63, 52, 39, 26, 13};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Dac(91 + k), (std::array<std::uint8_t, 3>{red[k], 0, 0}));
}

TEST_F(Copper, BarTypesAboveSixWriteNothing) {
  for (std::uint8_t type : {7, 9, 255}) {
    CopperBar(40, type);
    EXPECT_TRUE(Indices().empty()) << int(type);
  }
  for (int e = 0; e < 256; ++e) ASSERT_EQ(Dac(e), kSentinel);
}

TEST_F(Copper, BarNearTheTopWrapsToEntryZero) {
  CopperBar(250, 2);
  EXPECT_EQ(Indices(), (std::vector<int>{251, 252, 253, 254, 255, 0, 1, 2, 3}));
  EXPECT_EQ(Dac(250), kSentinel);
  EXPECT_EQ(Dac(255), (std::array<std::uint8_t, 3>{0, 0, 63}));
  EXPECT_EQ(Dac(3), (std::array<std::uint8_t, 3>{0, 0, 13}));
  EXPECT_EQ(Dac(4), kSentinel);
}

// Bases of the (erase, draw) pairs in the order written, from the 3C8h writes in runs of nine.
std::vector<std::pair<int, int>> BarBases(const std::vector<int>& indices) {
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i + 18 <= indices.size(); i += 18) pairs.push_back({(indices[i] + 255) % 256, (indices[i + 9] + 255) % 256});
  return pairs;
}

TEST_F(Copper, RollErasesTheEntryBeforeAndDrawsAtThePhaseForEachBar) {
  // A table whose entries name their index shows which index each bar took.
  for (int i = 0; i < 128; ++i) Demo().WaveTable[i] = static_cast<std::int16_t>(i);
  BarPhase() = 0;
  RollCopperBars();
  const std::vector<int> indices = Indices();
  ASSERT_EQ(indices.size(), 108u);
  EXPECT_EQ(BarBases(indices),
            (std::vector<std::pair<int, int>>{{127, 0}, {3, 4}, {7, 8}, {11, 12}, {15, 16}, {19, 20}}));
  EXPECT_EQ(BarPhase(), 1);

  BarPhase() = 127;
  RollCopperBars();
  EXPECT_EQ(BarBases(Indices()),
            (std::vector<std::pair<int, int>>{{126, 127}, {2, 3}, {6, 7}, {10, 11}, {14, 15}, {18, 19}}));
  EXPECT_EQ(BarPhase(), 0);
}

TEST_F(Copper, LaterBarsWinWhereTheyOverlap) {
  // All bars on one base: each erase blacks out the bar before, the last draw (blue) stays.
  for (int i = 0; i < 128; ++i) Demo().WaveTable[i] = 50;
  BarPhase() = 9;
  RollCopperBars();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(Dac(51 + k), BarColour(5, k));
  EXPECT_EQ(Dac(50), kSentinel);
  EXPECT_EQ(Dac(60), kSentinel);
}

TEST_F(Copper, FirstStencilFrameLightsItsSixBands) {
  for (int e = 0; e < 256; ++e) SetDac(e, 0, 0, 0);
  FillCopperWave(90);
  BarPhase() = 0;
  RollCopperBars();
  struct Band {
    int first;
    int type;
  };
  const Band bands[] = {{91, 0}, {109, 1}, {125, 2}, {141, 3}, {155, 4}, {166, 5}};
  // The blue bar's erase at WaveTable[19] = 162 blacks out 163..171 after the green bar lit
  // 155..163: the green band's last row stays dark in this frame.
  EXPECT_EQ(Demo().WaveTable[19], 162);
  std::set<int> lit;
  for (const Band& b : bands)
    for (int k = 0; k < 9; ++k) {
      if (b.first + k == 163) continue;
      EXPECT_EQ(Dac(b.first + k), BarColour(b.type, k)) << b.first + k;
      lit.insert(b.first + k);
    }
  for (int e = 0; e < 256; ++e)
    if (!lit.count(e)) {
      EXPECT_EQ(Dac(e), (std::array<std::uint8_t, 3>{0, 0, 0})) << e;
    }
}

TEST(CopperWave, TablesOfTheFourVariations) {
  PowerOnFor("instant");
  struct Case {
    std::int16_t amplitude;
    std::array<std::int16_t, 9> first;
  };
  const Case cases[] = {{90, {90, 94, 99, 103, 108, 112, 116, 120, 124}},
                        {36, {36, 38, 40, 41, 43, 45, 46, 48, 50}},
                        {120, {120, 126, 132, 138, 143, 149, 155, 160, 166}}};
  for (const Case& c : cases) {
    FillCopperWave(c.amplitude);
    const std::int16_t* w = Demo().WaveTable;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w[i], c.first[i]) << c.amplitude << " at " << i;
    EXPECT_EQ(w[32], 2 * c.amplitude);
    EXPECT_EQ(w[96], 0);
    for (int i = 0; i < 128; ++i) {
      EXPECT_GE(w[i], 0);
      EXPECT_LE(w[i], 2 * c.amplitude);
      EXPECT_EQ(w[i] + w[(128 - i) % 128], 2 * c.amplitude) << "odd about the offset, " << i;
    }
  }
}

class CopperLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    PowerOnFor("instant");
    SetMode13h();
    AllocPage(Demo().PageA);
    ClearPage(Demo().PageA.seg);
    FillCopperWave(36);
    BarPhase() = 0;
  }
};

TEST_F(CopperLoop, EachFrameBlacksEntryZeroPollsWaitsRollsAndCopies) {
  TraceLog trace;
  pc::M().SetTracer(&trace, Traced(pc::TraceKind::Out) | Traced(pc::TraceKind::In), {0x3C8, 0x3DA});
  SetPage(Demo().PageA.seg, 7, 7, 42);
  CopperFrameLoop(4, CopperFrame::Stencil);
  // Per frame: 3C8 <- 00, then the retrace polls, then 12 bars of 9 entries.
  int frames = 0;
  std::size_t i = 0;
  while (i < trace.lines.size()) {
    ASSERT_EQ(trace.lines[i].event + " " + trace.lines[i].fields, "outb 3C8 00") << "frame " << frames;
    ++i;
    int polls = 0;
    while (i < trace.lines.size() && trace.lines[i].event == "inb") ++polls, ++i;
    EXPECT_GE(polls, 2);
    int writes = 0;
    while (i < trace.lines.size() && trace.lines[i].event == "outb" && writes < 108) ++writes, ++i;
    EXPECT_EQ(writes, 108);
    ++frames;
  }
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(Demo().FrameIndex, 4);
  EXPECT_EQ(BarPhase(), 5);
  EXPECT_EQ(Screen(7, 7), 42);
}

TEST_F(CopperLoop, OneRetraceAFrameWhenTheCopyFits) {
  // On the VLB machine a frame's copy takes about 4 ms: 501 frames take 501 retraces and the
  // bars and copy of the last.
  PowerOnFor("486dx2-66");
  SetMode13h();
  AllocPage(Demo().PageA);
  FillCopperWave(36);
  BarPhase() = 0;
  WaitRetrace();
  const pc::Picos t0 = pc::M().Now();
  CopperFrameLoop(500, CopperFrame::Plain);
  const double frames = static_cast<double>(pc::M().Now() - t0) / (pc::kPicosPerSecond * 1796.0 / 125875.0);
  EXPECT_GT(frames, 501.0);
  EXPECT_LT(frames, 501.5);
}

TEST_F(CopperLoop, EscapeReleasesThePageAndEnds) {
  pc::M().TypeKey(*pc::KeyForChar('x'));
  pc::M().TypeKey(*pc::NamedKey("Esc"));
  const std::uint16_t page = Demo().PageA.seg;
  try {
    CopperFrameLoop(500, CopperFrame::Plain);
    FAIL() << "escape did not end the show";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(pc::DOS().Blocks().count(page), 0u);
  EXPECT_EQ(Demo().FrameIndex, 1) << "the second frame's poll read the escape";
}

}  // namespace
}  // namespace starcopper_test

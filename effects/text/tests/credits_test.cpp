// The credits: page composition in PageB, the wrap of 20-character lines, and the whole roll.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "effects/text/credits.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace {

namespace fs = std::filesystem;

std::uint8_t PageByte(std::uint16_t seg, int x, int y) { return pc::M().PeekLinear(pc::Linear(seg, 0) + 320 * y + x); }

void Power(const char* profile, const std::string& dir) {
  pc::Config c;
  c.machine = profile;
  c.dosDirectory = dir;
  pc::PowerOn(c);
  ResetDemoState();
  Demo().MonitorKind = 1;
  Demo().SpeedClass = 3;
}

TEST(Credits, PageLinesHaveTheirLengthsAndPlaces) {
  // Thanks list: lengths and leading spaces of the nine names, then the closing line.
  const int lengths[10] = {16, 16, 19, 19, 15, 11, 13, 12, 12, 20};
  const int leading[10] = {2, 2, 1, 0, 3, 7, 5, 6, 5, 0};
  for (int i = 0; i < 10; ++i) {
    const std::string_view t = CreditPages[1][i].text;
    EXPECT_EQ(static_cast<int>(t.size()), lengths[i]) << i;
    EXPECT_EQ(static_cast<int>(t.find_first_not_of(' ')), leading[i]) << i;
  }
  EXPECT_EQ(CreditPages[1][9].text, "AND ALL OUR FRIENDS!");
  // Member detail lines: 20 characters, label left, value right-aligned.
  for (auto [page, slot, label] : {std::tuple{2, 1, "NAME"}, {2, 2, "AGE"}, {2, 3, "TEL"}, {2, 5, "NAME"},
                                   {2, 6, "AGE"}, {2, 7, "TEL"}, {2, 9, "NAME"}, {3, 0, "AGE"}, {3, 1, "TEL"}}) {
    const std::string_view t = CreditPages[page][slot].text;
    EXPECT_EQ(t.size(), 20u) << t;
    EXPECT_EQ(t.substr(0, std::string_view(label).size()), label) << t;
    EXPECT_NE(t.back(), ' ') << t;
  }
  // Only "     VELDRAN" stands at x = 8, and every text uses glyphs 32..93 only.
  for (const auto& page : CreditPages)
    for (const CreditLine& l : page) {
      EXPECT_EQ(l.x, l.text == "     VELDRAN" ? 8 : 0) << l.text;
      for (char c : l.text) EXPECT_TRUE(c >= 32 && c <= 93) << l.text;
    }
}

TEST(Credits, TwentyCharacterLinesWrapIntoColumnZeroOfTheRowBelow) {
  const fs::path empty = fs::temp_directory_path() / ("nl-credits-nofile-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  Power("instant", empty.string());
  DemoState& d = Demo();
  SetMode13h();
  LoadBigFontA();  // no asset file: the striped fallback font, every pixel coloured 1..16
  AllocPage(d.PageB);
  ClearPage(d.PageB.seg);
  // "AND ALL OUR FRIENDS!" at (0, 180): the last glyph's right column (colour 16) is x = 320,
  // which is column 0 of the row below, for glyph rows 181..196.
  DrawBigTextOpaque(0, 180, CreditPages[1][9].text, d.PageB.seg);
  EXPECT_EQ(PageByte(d.PageB.seg, 0, 181), 0);
  for (int y = 182; y <= 197; ++y) EXPECT_EQ(PageByte(d.PageB.seg, 0, y), 16) << y;
  EXPECT_EQ(PageByte(d.PageB.seg, 1, 181), 1);
  EXPECT_EQ(PageByte(d.PageB.seg, 319, 196), 15);
  // "     VELDRAN" at x = 8: its first glyph column is x = 9.
  ClearPage(d.PageB.seg);
  DrawBigTextOpaque(8, 40, CreditPages[0][2].text, d.PageB.seg);
  EXPECT_EQ(PageByte(d.PageB.seg, 8, 41), 0);
  EXPECT_EQ(PageByte(d.PageB.seg, 9, 41), 1);
  EXPECT_EQ(PageByte(d.PageB.seg, 8 + 16 * 12, 56), 16);
  EXPECT_EQ(PageByte(d.PageB.seg, 9 + 16 * 12, 56), 0);
  fs::remove_all(empty);
}

TEST(Credits, ScrollStepShowsThenMovesThenFeeds) {
  const fs::path empty = fs::temp_directory_path() / ("nl-credits-step-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  Power("instant", empty.string());
  DemoState& d = Demo();
  SetMode13h();
  AllocPage(d.PageA);
  AllocPage(d.PageB);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      pc::M().PokeLinear(pc::Linear(d.PageA.seg, 0) + 320 * y + x, static_cast<std::uint8_t>(y));
      pc::M().PokeLinear(pc::Linear(d.PageB.seg, 0) + 320 * y + x, static_cast<std::uint8_t>(200 + (y % 50)));
    }
  ScrollPageUp(7);
  for (int y = 0; y < 200; y += 9) EXPECT_EQ(pc::M().PeekLinear(0xA0000 + 320 * y + 5), y) << "screen shows PageA before the move";
  for (int y = 0; y < 199; y += 9) EXPECT_EQ(PageByte(d.PageA.seg, 5, y), y + 1);
  for (int x = 0; x < 320; x += 17) EXPECT_EQ(PageByte(d.PageA.seg, x, 199), 207) << "row 7 of PageB fed";
  fs::remove_all(empty);
}

// The whole scene on the default asset file: it starts and ends black, shows the pages between,
// releases its buffers and ends in the exit screen.
TEST(Credits, WholeRollStartsAndEndsBlackAndEndsTheProgram) {
  const char* build = std::getenv("NL_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  Power("486dx2-66", build);
  struct Frames : pc::Observer {
    int graphics = 0, lit = 0;
    bool firstBlack = false, lastBlack = false;
    std::size_t lastHeapBlocks = 99;
    void OnFrame(const pc::Frame& f) override {
      if (f.mode != pc::DisplayMode::Mode13h) return;
      bool black = true;
      for (std::uint8_t v : f.rgb)
        if (v) {
          black = false;
          break;
        }
      if (graphics++ == 0) firstBlack = black;
      lastBlack = black;
      if (!black) ++lit;
    }
  } frames;
  pc::M().AddObserver(&frames);
  int code = -1;
  try {
    Credits();
  } catch (const pc::ProgramEnd& e) {
    code = e.code;
  }
  pc::M().RemoveObserver(&frames);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(frames.firstBlack);
  EXPECT_TRUE(frames.lastBlack);
  EXPECT_GT(frames.lit, 100);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  // 991 steps of a page copy to video memory and a page move: seconds on a DX2-66.
  const double seconds = static_cast<double>(pc::M().Now()) / 1e12;
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 20.0);
}

}  // namespace

/*
 * Checks the dot font and BuildDotTextMap, which turns a string into the cells of DotTextMap.
 * Apart from the check of the glyph table, each test builds a map and reads the result from the
 * shared DemoState: DotTextLength counts characters, while DotColumn adds up glyph advances and
 * may pass the map's 400 columns. Several tests build twice, to compare two maps or to show that
 * the earlier one is gone.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "effects/dots/dot_font.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/greetings.h"
#include "effects/dots/tests/dots_fixture.h"

namespace {

String255 Text(std::string_view s) {
  String255 t{};
  t.Assign(s);
  return t;
}

// Row r of the map, columns [from, from + n), as '#' and '.'.
std::string MapRow(int r, int from, int n) {
  std::string s;
  for (int c = from; c < from + n; ++c) s += Demo().DotTextMap[r][c] ? '#' : '.';
  return s;
}

// The range is half open, as in MapRow: column `to` is not counted.
int CountDots(int from, int to) {
  int n = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = from; c < to; ++c) n += Demo().DotTextMap[r][c] != 0;
  return n;
}

class DotFontTest : public ::testing::Test {
 protected:
  // The map is global state, so each test starts from a new machine and a reset DemoState.
  void SetUp() override { dots_test::PowerOnFor("instant"); }
};

TEST_F(DotFontTest, GlyphsKeepTheirColumnsInsideTheirAdvance) {
  // Four-column letters leave column 4 empty, the wide ones need all five, "!" only column 1.
  std::set<char> codes;
  for (const DotGlyph& g : DotFont) {
    codes.insert(g.code);
    const std::string wide = "MNWXY";
    // Per column, whether one of the five rows has a dot there. Cells are stored row by row, hence
    // the index 5 * r + c.
    bool used[5] = {};
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) {
        ASSERT_LE(g.cells[5 * r + c], 1) << g.code;
        if (g.cells[5 * r + c]) used[c] = true;
      }
    if (g.code == '!') {
      EXPECT_EQ(g.advance, 4);
      EXPECT_TRUE(used[1] && !used[0] && !used[2] && !used[3] && !used[4]);
    } else if (wide.find(g.code) != std::string::npos) {
      EXPECT_EQ(g.advance, 6) << g.code;
      EXPECT_TRUE(used[0] && used[4]) << g.code;
    } else {
      EXPECT_EQ(g.advance, 5) << g.code;
      EXPECT_FALSE(used[4]) << g.code;
    }
  }
  // Size 32, together with the 26 letters and six other characters looked up below, means that the
  // font has no further code.
  EXPECT_EQ(codes.size(), 32u);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(codes.count(c)) << c;
  for (char c : std::string(" !-12>")) EXPECT_TRUE(codes.count(c)) << c;
}

TEST_F(DotFontTest, ShowTextsNeedTheirWidths) {
  struct Case {
    const char* text;
    std::size_t length;
    int columns;
  };
  const Case cases[] = {
      {kFirstScrollText, 74, 369},
      {kSecondScrollText, 40, 202},
      {kThirdScrollText, 62, 306},
  };
  for (const Case& c : cases) {
    BuildDotTextMap(Text(c.text));
    EXPECT_EQ(Demo().DotTextLength, c.length) << c.text;
    EXPECT_EQ(Demo().DotColumn, c.columns) << c.text;
    // No dot may lie at or past the counted width: a text of 369 columns leaves 369 to 399 empty.
    EXPECT_EQ(CountDots(c.columns, 400), 0) << c.text;
    // The last glyph's dots end where the trailing spaces begin.
    EXPECT_GT(CountDots(c.columns - 20, c.columns - 14), 0) << c.text;
  }
  BuildDotTextMap(Text(kGreetingsText));
  EXPECT_EQ(Demo().DotTextLength, 75);
  EXPECT_LE(Demo().DotColumn, 400);
}

TEST_F(DotFontTest, LowerCaseFoldsAndHIStandsInItsColumns) {
  BuildDotTextMap(Text("hi"));
  const char* expect[5] = {"#..#...#..", "#..#...#..", "####...#..", "#..#...#..", "#..#...#.."};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(MapRow(r, 0, 10), expect[r]) << r;
  EXPECT_EQ(CountDots(10, 400), 0);
  std::string lower[5];
  for (int r = 0; r < 5; ++r) lower[r] = MapRow(r, 0, 400);
  BuildDotTextMap(Text("HI"));
  for (int r = 0; r < 5; ++r) EXPECT_EQ(MapRow(r, 0, 400), lower[r]);
}

TEST_F(DotFontTest, CharactersWithoutGlyphTakeNoRoom) {
  BuildDotTextMap(Text("AB"));
  std::string plain[5];
  for (int r = 0; r < 5; ++r) plain[r] = MapRow(r, 0, 400);
  EXPECT_EQ(MapRow(0, 0, 10), ".##..###..");
  // The literals are split before B because B is a hex digit and would be read as part of the
  // escape.
  for (const char* s : {"A,B", "A3B", "A\x01" "B", "A{B", "A\xE9" "B"}) {
    BuildDotTextMap(Text(s));
    // The length still counts the skipped character; it is the columns that ignore it.
    EXPECT_EQ(Demo().DotTextLength, 3) << s;
    for (int r = 0; r < 5; ++r) EXPECT_EQ(MapRow(r, 0, 400), plain[r]) << s;
  }
}

TEST_F(DotFontTest, AdvancesPlaceTheNextGlyph) {
  // M is five columns wide with an empty sixth; A then starts at column 6.
  BuildDotTextMap(Text("MA"));
  EXPECT_EQ(MapRow(0, 0, 11), "#...#..##..");
  EXPECT_EQ(MapRow(2, 0, 11), "#.#.#.####.");
  EXPECT_EQ(Demo().DotColumn, 11);
  // "!" sits in column 1 and the A follows at column 4.
  BuildDotTextMap(Text("!A"));
  EXPECT_EQ(MapRow(0, 0, 9), ".#...##..");
  EXPECT_EQ(MapRow(3, 0, 9), "....#..#.");
  EXPECT_EQ(MapRow(4, 0, 9), ".#..#..#.");
  EXPECT_EQ(Demo().DotColumn, 9);
}

TEST_F(DotFontTest, EmptyTextClearsTheMap) {
  // A text goes in first, so that the zero count below proves clearing and not merely a new map.
  BuildDotTextMap(Text("HELLO"));
  BuildDotTextMap(Text(""));
  EXPECT_EQ(Demo().DotTextLength, 0);
  EXPECT_EQ(CountDots(0, 400), 0);
}

TEST_F(DotFontTest, MapIsCutAtColumn400) {
  // 80 letters of advance 5 fill the map exactly; the 81st has no room.
  std::string text(80, 'E');
  BuildDotTextMap(Text(text));
  EXPECT_EQ(MapRow(0, 395, 5), "####.");
  EXPECT_EQ(MapRow(2, 395, 5), "###..");
  std::string full[5];
  for (int r = 0; r < 5; ++r) full[r] = MapRow(r, 0, 400);
  BuildDotTextMap(Text(text + "H"));
  // The length is not cut along with the map.
  EXPECT_EQ(Demo().DotTextLength, 81);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(MapRow(r, 0, 400), full[r]);
  // A glyph straddling the end keeps only what fits: after "!" at 395, W keeps column 399.
  BuildDotTextMap(Text(std::string(79, ' ') + "!W"));
  EXPECT_EQ(MapRow(0, 395, 5), ".#..#");
  EXPECT_EQ(MapRow(3, 395, 5), "....#");
  // 79 * 5 + 4 + 6 = 405: DotColumn goes on counting where dots are dropped.
  EXPECT_EQ(Demo().DotColumn, 405);
  // Text of 255 wide letters: nothing is written outside the map.
  BuildDotTextMap(Text(std::string(255, 'W')));
  EXPECT_EQ(Demo().DotTextLength, 255);
  EXPECT_EQ(MapRow(0, 0, 6), "#...#.");
  // 66 letters of advance 6 end at column 396, so the 67th keeps four of its columns.
  EXPECT_EQ(MapRow(0, 396, 4), "#...");
}

TEST_F(DotFontTest, ShorterSecondTextLeavesNoTrace) {
  BuildDotTextMap(Text("WWWWWWWWWWWWWWWWWWWW"));
  BuildDotTextMap(Text("I"));
  EXPECT_EQ(Demo().DotTextLength, 1);
  EXPECT_EQ(CountDots(0, 400), 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(MapRow(r, 0, 5), "..#..");
}

}  // namespace

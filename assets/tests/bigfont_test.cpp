/*
 * Tests font loading and text drawing against small asset files written to a temporary directory,
 * or against the striped fallback when there is none. Most tests start a fresh machine, load a
 * font through the global BigFontBuffer, draw onto a background colour the font does not use, and
 * compare memory pixel by pixel. The trace and the block and file counts show which DOS calls a
 * load makes and what it leaves behind.
 */
#include "assets/bigfont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/mode13h.h"
#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;

// Reads through the current BigFontBuffer, so after a second load it sees the newer font.
std::uint8_t FontByte(std::uint16_t i) { return MemAt(Demo().BigFontBuffer.seg, static_cast<std::uint16_t>(Demo().BigFontBuffer.ofs + i)); }

// A file with both fonts: font A bytes from one rule, font B from another, the byte between
// them marked.
std::vector<std::uint8_t> TwoFonts(std::size_t size = 31745) {
  // The default 31745 is 15873 + 15872, which ends the file exactly at the last byte of font B.
  std::vector<std::uint8_t> f(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (i < 15872) f[i] = static_cast<std::uint8_t>(i * 13 + 1);
    else if (i == 15872) f[i] = 0xEE;
    else f[i] = static_cast<std::uint8_t>((i - 15873) * 7 + 2);
  }
  return f;
}

pc::Config InDir(const TempDir& dir) {
  pc::Config cfg;
  cfg.dosDirectory = dir.str();
  return cfg;
}

TEST(AssetFileExists, OpensAndClosesWithoutEndingTheProgram) {
  TempDir dir;
  dir.Write("neonlago.dat", {1, 2, 3});
  Fresh(InDir(dir));
  EXPECT_TRUE(AssetFileExists("neonlago.dat"));
  EXPECT_FALSE(AssetFileExists("missing.dat"));
  // AssetFileExists turns an empty name away itself, before any DOS call.
  EXPECT_FALSE(AssetFileExists(""));
  EXPECT_FALSE(AssetFileExists("../neonlago.dat"));
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

TEST(LoadBigFont, FromTheFileOneBlockEachAtItsOffset) {
  TempDir dir;
  const auto file = TwoFonts();
  dir.Write("neonlago.dat", file);
  Fresh(InDir(dir));
  // Must exist before the first load, as both loads are compared with one list of trace lines
  // below.
  TraceLog log(Kinds({pc::TraceKind::Dos}));
  LoadBigFontA();
  ASSERT_EQ(pc::DOS().Blocks().size(), 1u);
  EXPECT_EQ(pc::DOS().Blocks().begin()->second.bytes, kBigFontBytes);
  EXPECT_EQ(Demo().BigFontBuffer.seg, pc::DOS().Blocks().begin()->first);
  for (std::uint16_t i = 0; i < kBigFontBytes; ++i) ASSERT_EQ(FontByte(i), file[i]) << i;
  ReleaseBigFont();
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  LoadBigFontB();
  for (std::uint16_t i = 0; i < kBigFontBytes; ++i) ASSERT_EQ(FontByte(i), file[15873u + i]) << i;
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
  // Each load: the existence test (open, close), then open, seek, one block, close.
  std::vector<std::string> fields;
  // Memory lines are left out so that the list below pins only the order of the file calls.
  for (const TraceLine& l : log.lines)
    if (l.fields.rfind("alloc", 0) != 0 && l.fields.rfind("free", 0) != 0) fields.push_back(l.fields);
  const std::vector<std::string> expect = {
      "open neonlago.dat", "close neonlago.dat", "open neonlago.dat", "seek neonlago.dat 0",
      "read neonlago.dat 15872", "close neonlago.dat",
      "open neonlago.dat", "close neonlago.dat", "open neonlago.dat", "seek neonlago.dat 15873",
      "read neonlago.dat 15872", "close neonlago.dat"};
  EXPECT_EQ(fields, expect);
}

TEST(LoadBigFont, EachLoadAllocatesAFreshBuffer) {
  TempDir dir;
  Fresh(InDir(dir));
  LoadBigFontA();
  const std::uint16_t first = Demo().BigFontBuffer.seg;
  LoadBigFontB();
  EXPECT_NE(Demo().BigFontBuffer.seg, first);
  // A load does not free the buffer before it, and BigFontBuffer then points to the new one only.
  // Code that loads twice has to call ReleaseBigFont in between.
  EXPECT_EQ(pc::DOS().Blocks().size(), 2u);
}

TEST(LoadBigFont, WithoutTheFileTheFallbackIsStripedByColumn) {
  TempDir dir;
  Fresh(InDir(dir));
  LoadBigFontA();
  // Counting the mismatches gives one failure at most instead of up to 15872.
  int wrong = 0;
  for (int c = 32; c <= 93; ++c)
    for (int j = 1; j <= 16; ++j)
      for (int k = 1; k <= 16; ++k) wrong += FontByte(static_cast<std::uint16_t>((c - 32) * 256 + (j - 1) * 16 + (k - 1))) != j;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

TEST(LoadBigFont, AFileShorterThanTheFontFailsAtTheBlockRead) {
  TempDir dir;
  // One byte less than a font needs, so the file opens and the seek to 0 works, but the full block
  // cannot be read.
  dir.Write("neonlago.dat", std::vector<std::uint8_t>(15871, 5));
  Fresh(InDir(dir));
  TraceLog log(Kinds({pc::TraceKind::Dos}));
  try {
    LoadBigFontA();
    FAIL() << "the short font was read";
  } catch (const pc::RunError& e) {
    EXPECT_EQ(e.number, pc::rterr::DiskReadError);
  }
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().fields, "seek neonlago.dat 0");  // it got as far as the read
  // Font B needs 15873 + 15872 bytes.
  dir.Write("neonlago.dat", TwoFonts(31744));
  Fresh(InDir(dir));
  // Font A lies wholly within the 31744 bytes and still loads; font B needs 31745 and misses its
  // last byte.
  LoadBigFontA();
  EXPECT_THROW(LoadBigFontB(), pc::RunError);
}

// A font whose glyph 'A' has a zero diagonal and colour 100 + column elsewhere, and whose space
// is all zero.
std::vector<std::uint8_t> PatternFont() {
  std::vector<std::uint8_t> f(15872, 0);
  // 'A' is code 65, so its glyph starts at 33 * 256 = 8448.
  const int a = ('A' - 32) * 256;
  // Glyphs are stored column by column, hence col * 16 + row. The zero diagonal tells transparent
  // from opaque drawing, and the colour per column would expose swapped axes.
  for (int col = 0; col < 16; ++col)
    for (int row = 0; row < 16; ++row) f[static_cast<std::size_t>(a + col * 16 + row)] = col == row ? 0 : 100 + col;
  for (int i = 0; i < 256; ++i) f[static_cast<std::size_t>(('B' - 32) * 256 + i)] = 200;
  return f;
}

TEST(DrawBigText, TransparentOnTheScreenFromXPlusOneYPlusOne) {
  TempDir dir;
  dir.Write("neonlago.dat", PatternFont());
  Fresh(InDir(dir));
  SetMode13h();
  LoadBigFontA();
  // The font has no colour 7, so a 7 that remains proves that the pixel was skipped.
  FillBox(0, 0, 319, 199, 7, ScreenSeg);
  DrawBigText(10, 20, "A B");
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      std::uint8_t expect = 7;
      // Text at (10, 20) has its first pixel at (11, 21). 'B' is the third character and so covers
      // columns 32 to 47 from there.
      const int col = x - 11, row = y - 21;
      if (row >= 0 && row < 16 && col >= 0 && col < 16 && col != row) expect = static_cast<std::uint8_t>(100 + col);
      if (row >= 0 && row < 16 && col >= 32 && col < 48) expect = 200;  // 'B'; the space stays 7
      ASSERT_EQ(MemAt(ScreenSeg, static_cast<std::uint16_t>(320 * y + x)), expect) << x << "," << y;
    }
  }
}

TEST(DrawBigTextOpaque, EveryPixelIntoThePage) {
  TempDir dir;
  dir.Write("neonlago.dat", PatternFont());
  Fresh(InDir(dir));
  LoadBigFontA();
  const std::uint16_t page = pc::DOS().GetMem(kPageBytes);
  FillBox(0, 0, 319, 199, 7, page);
  DrawBigTextOpaque(100, 50, "A ", page);
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 32; ++col) {
      // Here the zeros count as colours: the diagonal of 'A' and the whole space must replace the
      // 7 with 0.
      const std::uint8_t expect = col < 16 ? (col == row ? 0 : static_cast<std::uint8_t>(100 + col)) : 0;
      ASSERT_EQ(MemAt(page, static_cast<std::uint16_t>(320 * (51 + row) + 101 + col)), expect) << col << "," << row;
    }
  }
  EXPECT_EQ(MemAt(page, 320 * 50 + 101), 7);  // row y itself untouched
  EXPECT_EQ(MemAt(page, 320 * 51 + 100), 7);  // column x itself untouched
  // Two glyphs cover columns 101 to 132, which makes 133 the first one past them.
  EXPECT_EQ(MemAt(page, 320 * 51 + 133), 7);  // after the last glyph
}

TEST(DrawBigText, FallbackFontPaintsEveryCharacterAsStripes) {
  TempDir dir;
  Fresh(InDir(dir));
  SetMode13h();
  LoadBigFontA();
  // The left edge wraps to 65535 in 16 bits, and adding 1 for the first column brings it back to
  // 0.
  DrawBigText(-1, 0, " A ");  // x = -1: the first column lands on column 0
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // The fallback fills the space glyph as well, so all three characters paint, 48 columns in
      // total.
      const std::uint8_t expect = (y >= 1 && y <= 16 && x < 48) ? static_cast<std::uint8_t>(x % 16 + 1) : 0;
      ASSERT_EQ(MemAt(ScreenSeg, static_cast<std::uint16_t>(320 * y + x)), expect) << x << "," << y;
    }
}

// Twenty glyphs take x = 1 to 320. Address 320 * y + 320 is column 0 of row y + 1, so the last
// column lands one row lower, in rows 32 to 47 instead of 31 to 46.
TEST(DrawBigText, TwentyCharactersAtXZeroWrapTheirLastColumnIntoTheRowBelow) {
  TempDir dir;
  Fresh(InDir(dir));
  LoadBigFontA();
  const std::uint16_t page = pc::DOS().GetMem(kPageBytes);
  FillBox(0, 0, 319, 199, 250, page);
  DrawBigTextOpaque(0, 30, "ABCDEFGHIJKLMNOPQRST", page);
  EXPECT_EQ(MemAt(page, 320 * 30 + 0), 250);  // row 30 is above the text
  EXPECT_EQ(MemAt(page, 320 * 31 + 0), 250);  // column 0 of the first text row: nothing
  for (int y = 32; y <= 47; ++y) EXPECT_EQ(MemAt(page, static_cast<std::uint16_t>(320 * y)), 16) << y;
  for (int y = 31; y <= 46; ++y) {
    EXPECT_EQ(MemAt(page, static_cast<std::uint16_t>(320 * y + 1)), 1) << y;
    // Colour 15, not 16: column 319 holds the last glyph's fifteenth column.
    EXPECT_EQ(MemAt(page, static_cast<std::uint16_t>(320 * y + 319)), 15) << y;
  }
}

TEST(DrawBigText, EmptyTextAndCodesWithoutAGlyph) {
  TempDir dir;
  Fresh(InDir(dir));
  LoadBigFontA();
  const std::uint16_t page = pc::DOS().GetMem(kPageBytes);
  FillBox(0, 0, 319, 199, 250, page);
  DrawBigTextOpaque(0, 0, "", page);
  DrawBigTextOpaque(0, 100, "A{a", page);  // '{' and 'a' lie past the 62 glyphs
  int changed = 0;
  for (std::uint32_t off = 0; off < kPageBytes; ++off) changed += MemAt(page, static_cast<std::uint16_t>(off)) != 250;
  // The fallback colours are 1 to 16 and never 250, so each of the 16 * 16 plotted pixels counts
  // as changed.
  EXPECT_EQ(changed, 256);  // only the 'A'
  EXPECT_EQ(MemAt(page, 320 * 101 + 1), 1);
  // First pixel of the second character's cell, which '{' skips without drawing.
  EXPECT_EQ(MemAt(page, 320 * 101 + 17), 250);
}

TEST(DrawBigText, CostsOnePlotPixelPerGlyphPixel) {
  // On a real profile the time spent grows with the text by 256 plotted pixels a character.
  TempDir dir;
  // Needs a profile where the calls and memory writes cost time, or the comparisons below would
  // hold trivially.
  Fresh(InDir(dir), "486dx40");
  SetMode13h();
  LoadBigFontA();
  pc::Picos spent[3];
  for (int n = 1; n <= 3; ++n) {
    const pc::Picos t0 = pc::M().Now();
    DrawBigText(0, 0, std::string(static_cast<std::size_t>(n), 'A'));
    spent[n - 1] = pc::M().Now() - t0;
  }
  // Subtracting neighbouring lengths removes the fixed cost of the call and leaves the price of
  // one character.
  EXPECT_EQ(spent[2] - spent[1], spent[1] - spent[0]);
  const pc::MachineProfile& p = pc::M().profile();
  const auto cost = [&p](pc::Cost c) { return p.cost[static_cast<std::size_t>(c)]; };
  // Only a lower bound, because DrawText also charges instructions for each glyph pixel.
  EXPECT_GE(spent[1] - spent[0], 256 * (cost(pc::Cost::Call) + cost(pc::Cost::VramWriteByte)));
}

}  // namespace

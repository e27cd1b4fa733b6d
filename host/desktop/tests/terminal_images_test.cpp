// The terminal's picture forms decoded back: palettes and indices, sixels, PNG for kitty and
// iTerm2, mosaics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/desktop/terminal_images.h"
#include "host/desktop/terminal_mosaic.h"
#include "host/desktop/tests/terminal_decode.h"
#include "host/desktop/tests/vt_screen.h"

namespace host {
namespace {

using testing::DecodeSixels;
using testing::Rgb;

std::vector<std::uint8_t> Pixels(int w, int h, std::uint32_t (*colour)(int x, int y)) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = colour(x, y);
      rgb.push_back(static_cast<std::uint8_t>(c >> 16));
      rgb.push_back(static_cast<std::uint8_t>(c >> 8));
      rgb.push_back(static_cast<std::uint8_t>(c));
    }
  return rgb;
}

std::uint32_t At(const std::vector<std::uint8_t>& rgb, int w, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
  return static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
}

int Distance(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int s = 0; s <= 16; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return d;
}

TEST(TerminalImages, IndicesKeepEveryColourUpTo256AndReduceBeyond) {
  // 256 colours: each pixel its own palette entry, in the order they come.
  const auto many = Pixels(32, 8, [](int x, int y) { return static_cast<std::uint32_t>((y * 32 + x) * 0x010203 % 0xFFFFFF); });
  IndexedPicture pic;
  IndexPicture(many.data(), 32, 8, 256, &pic);
  EXPECT_TRUE(pic.exact);
  ASSERT_EQ(pic.palette.size(), 256u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(pic.palette[pic.index[static_cast<std::size_t>(y) * 32 + x]], At(many, 32, x, y));
  EXPECT_EQ(pic.palette[0], At(many, 32, 0, 0));

  // 64 x 64 levels of red and green: more than the registers, cut to them, each pixel near.
  const auto ramp = Pixels(64, 64, [](int x, int y) { return static_cast<std::uint32_t>(x * 4) << 16 | static_cast<std::uint32_t>(y * 4) << 8; });
  for (const int registers : {256, 16}) {
    SCOPED_TRACE(registers);
    IndexPicture(ramp.data(), 64, 64, registers, &pic);
    EXPECT_FALSE(pic.exact);
    EXPECT_LE(pic.palette.size(), static_cast<std::size_t>(registers));
    EXPECT_GE(pic.palette.size(), static_cast<std::size_t>(registers) * 3 / 4);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const std::uint8_t i = pic.index[static_cast<std::size_t>(y) * 64 + x];
        ASSERT_LT(i, pic.palette.size());
        worst = std::max(worst, Distance(pic.palette[i], At(ramp, 64, x, y)));
      }
    EXPECT_LE(worst, registers == 256 ? 16 : 48);
  }
  EXPECT_FALSE(IndexPictureExactly(ramp.data(), 64, 64, 256, &pic));
}

// A sixel register's colour is the percentage nearest to the colour's level.
bool NearestPercent(const std::array<int, 3>& percent, std::uint32_t c) {
  for (int k = 0; k < 3; ++k) {
    const int level = static_cast<int>((c >> (16 - 8 * k)) & 0xFF);
    if (std::abs(percent[static_cast<std::size_t>(k)] * 255 - level * 100) > 128) return false;
  }
  return true;
}

TEST(TerminalImages, SixelsDecodeToThePictureInWholePixelBlocks) {
  // Each raster pixel its own colour, so the decoded registers say which pixel covers which.
  struct Case {
    int w, h, outW, outH;
  };
  for (const Case c : {Case{4, 3, 4, 3}, Case{4, 3, 12, 6}, Case{16, 12, 16, 12}, Case{5, 7, 13, 9}, Case{16, 10, 37, 23},
                       Case{16, 16, 9, 7}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.outW) + "x" +
                 std::to_string(c.outH));
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < c.w * c.h; ++i) {
      rgb.push_back(static_cast<std::uint8_t>(i * 37));
      rgb.push_back(static_cast<std::uint8_t>(i * 91));
      rgb.push_back(static_cast<std::uint8_t>(i));
    }
    IndexedPicture pic;
    IndexPicture(rgb.data(), c.w, c.h, 256, &pic);
    SixelScratch scratch;
    std::string out;
    EncodeSixels(pic, c.outW, c.outH, &scratch, &out);
    const auto img = DecodeSixels(out);
    ASSERT_TRUE(img.ok) << out;
    ASSERT_EQ(img.width, c.outW);
    ASSERT_EQ(img.height, c.outH);
    // Every pixel painted; which raster pixel it shows depends on its column and row alone,
    // in order, each raster column as a run of whole pixels of one or two widths.
    std::vector<int> srcX(static_cast<std::size_t>(c.outW), -1), srcY(static_cast<std::size_t>(c.outH), -1);
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        const int reg = img.registers[static_cast<std::size_t>(y) * c.outW + x];
        ASSERT_GE(reg, 0) << x << "," << y;
        const int sx = reg % c.w, sy = reg / c.w;  // palette in the order of first use: raster order
        ASSERT_TRUE(NearestPercent(img.percent[static_cast<std::size_t>(reg)], pic.palette[static_cast<std::size_t>(reg)]));
        if (srcX[static_cast<std::size_t>(x)] < 0) srcX[static_cast<std::size_t>(x)] = sx;
        if (srcY[static_cast<std::size_t>(y)] < 0) srcY[static_cast<std::size_t>(y)] = sy;
        ASSERT_EQ(srcX[static_cast<std::size_t>(x)], sx);
        ASSERT_EQ(srcY[static_cast<std::size_t>(y)], sy);
      }
    for (const auto* axis : {&srcX, &srcY}) {
      const int src = axis == &srcX ? c.w : c.h, size = static_cast<int>(axis->size());
      std::map<int, int> run;
      for (std::size_t i = 0; i < axis->size(); ++i) {
        if (i > 0) {
          EXPECT_GE((*axis)[i], (*axis)[i - 1]);
        }
        ++run[(*axis)[i]];
      }
      if (size >= src) {
        EXPECT_EQ(static_cast<int>(run.size()), src) << "every raster pixel shows";
        std::set<int> widths;
        for (const auto& [p, n] : run) widths.insert(n);
        EXPECT_LE(*widths.rbegin() - *widths.begin(), 1);
        if (size % src == 0) {
          EXPECT_EQ(widths.size(), 1u) << "a whole multiple: equal blocks";
        }
      }
    }
  }
}

// Bars of nested shades over a background, each row shifted by `shift` pixels from the one
// above (wavy bars): the shapes whose colours surround one another, as in the copper scenes.
std::vector<std::uint8_t> NestedBars(int w, int h, int shift) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = 0x000000;
      for (int bar = 0; bar < 3; ++bar) {
        const int centre = 10 + bar * 20 + (y * shift) % 4, d = std::abs(x - centre);
        if (d < 6) c = (0x30u + 0x28u * static_cast<std::uint32_t>(5 - d)) << (8 * bar);
      }
      rgb.push_back(static_cast<std::uint8_t>(c >> 16));
      rgb.push_back(static_cast<std::uint8_t>(c >> 8));
      rgb.push_back(static_cast<std::uint8_t>(c));
    }
  return rgb;
}

// The runs each colour is painted in, band by band: its runs of sixels after the leading
// skip ("!12?~~!5w" is two).
std::vector<std::map<int, int>> RunsPerColour(std::string_view dcs) {
  std::vector<std::map<int, int>> bands(1);
  std::size_t i = dcs.find('q') + 1;
  const auto number = [&] {
    int n = 0;
    while (i < dcs.size() && dcs[i] >= '0' && dcs[i] <= '9') n = n * 10 + (dcs[i++] - '0');
    return n;
  };
  int colour = -1;
  char previous = '?';  // a skip from the band's start is no run
  while (i < dcs.size() && dcs[i] != '\x1b') {
    const char c = dcs[i++];
    if (c == '"' || c == ';') {
      number();
    } else if (c == '#') {
      colour = number();
      if (i < dcs.size() && dcs[i] == ';') colour = -1;  // a definition, not a choice
      previous = '?';
    } else if (c == '$' || c == '-') {
      if (c == '-') bands.emplace_back();
      previous = '?';
    } else if (c == '!' || (c >= '?' && c <= '~')) {
      char sixel = c;
      if (c == '!') number(), sixel = dcs[i++];
      if (sixel != previous && colour >= 0) ++bands.back()[colour];
      previous = sixel;
    }
  }
  return bands;
}

TEST(TerminalImages, SixelsOfNestedShadesPaintEachPixelItsColourInFewRuns) {
  // Each pixel decodes to the colour of the raster pixel it stands for, however the colours
  // painted over one another; bands of one row of the bars (the scale a whole multiple of six)
  // or of two (three pixel rows each), and sizes that fit no band.
  struct Case {
    int outW, outH, shift;
    int mostRuns;  // per colour and band, where the band's rows line up with the raster's
  };
  for (const Case c : {Case{64, 12, 0, 1}, Case{192, 72, 1, 1}, Case{160, 36, 1, 3}, Case{101, 29, 1, 0},
                       Case{64, 12, 3, 0}}) {
    SCOPED_TRACE(std::to_string(c.outW) + "x" + std::to_string(c.outH) + " shift " + std::to_string(c.shift));
    const int w = 64, h = 12;
    const auto rgb = NestedBars(w, h, c.shift);
    IndexedPicture pic;
    ASSERT_TRUE(IndexPictureExactly(rgb.data(), w, h, 256, &pic));
    ASSERT_EQ(pic.palette.size(), 19u);
    SixelScratch scratch;
    std::string out;
    EncodeSixels(pic, c.outW, c.outH, &scratch, &out);
    const auto img = DecodeSixels(out);
    ASSERT_TRUE(img.ok);
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        const int sx = (2 * x + 1) * w / (2 * c.outW), sy = (2 * y + 1) * h / (2 * c.outH);
        ASSERT_EQ(img.registers[static_cast<std::size_t>(y) * c.outW + x], pic.index[static_cast<std::size_t>(sy) * w + sx])
            << x << "," << y;
      }
    if (c.mostRuns > 0) {
      // A shade that surrounds the brighter ones goes over them: one run per bar where the
      // band holds one row, at most three (its first row's part, both, the second's) for two.
      const auto bands = RunsPerColour(out);
      EXPECT_EQ(static_cast<int>(bands.size()), (c.outH + 5) / 6);
      for (const auto& band : bands)
        for (const auto& [colour, runs] : band) EXPECT_LE(runs, c.mostRuns) << "colour " << colour;
    }
  }
}

TEST(TerminalImages, PngAndKittyChunksGiveBackThePixels) {
  const auto rgb = Pixels(320, 200, [](int x, int y) { return static_cast<std::uint32_t>(((x / 10) ^ (y / 10)) & 15) * 0x0F0A05; });
  IndexedPicture pic;
  ASSERT_TRUE(IndexPictureExactly(rgb.data(), 320, 200, 256, &pic));
  std::vector<std::uint8_t> indexed, direct;
  ASSERT_TRUE(EncodeIndexedPng(pic, 3, &indexed));
  ASSERT_TRUE(EncodeRgbPng(rgb.data(), 320, 200, 1, &direct));
  EXPECT_LT(indexed.size(), direct.size());
  for (const auto* png : {&indexed, &direct}) {
    testing::RgbImage back;
    ASSERT_TRUE(testing::DecodePng(*png, &back));
    EXPECT_EQ(back.width, 320);
    EXPECT_EQ(back.height, 200);
    EXPECT_EQ(back.rgb, rgb);
  }

  // Kitty: the PNG in chunks of whole base64, the first one with what places it.
  std::vector<std::uint8_t> noise(20000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  for (const auto* bytes : {&indexed, &noise}) {
    std::string out;
    EncodeKittyPng(*bytes, 64, 24, 1, &out);
    testing::VtScreen screen(80, 25);
    screen.Feed(out);
    testing::KittyImage img;
    ASSERT_TRUE(testing::LastKittyImage(screen.kitty(), &img));
    EXPECT_EQ(img.payload, *bytes);
    EXPECT_TRUE(img.chunksWhole);
    EXPECT_EQ(img.chunks, screen.kitty().size());
    EXPECT_EQ(img.chunks, (bytes->size() + 3071) / 3072);
    for (const auto& [key, value] : std::vector<std::pair<std::string, int>>{
             {"f", 100}, {"i", 1}, {"p", 1}, {"q", 2}, {"C", 1}, {"c", 64}, {"r", 24}})
      EXPECT_EQ(testing::KittyKey(img.control, key), value) << key;
  }

  // iTerm2: one string, the PNG's size and cells given.
  std::string iterm;
  EncodeItermPng(indexed, 64, 24, &iterm);
  const std::string head = "\x1b]1337;File=inline=1;size=" + std::to_string(indexed.size()) + ";width=64;height=24;";
  EXPECT_EQ(iterm.rfind(head, 0), 0u) << iterm.substr(0, 80);
  EXPECT_EQ(iterm.back(), '\a');
  EXPECT_EQ(testing::DecodeBase64(iterm.substr(iterm.find(':') + 1)), indexed);
}

TEST(TerminalImages, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x80", "//6A"}};
  for (const auto& [in, want] : cases) {
    std::string out = "x";
    AppendBase64(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &out);
    EXPECT_EQ(out, "x" + want);
  }
}

// ---------------------------------------------------------------- mosaics

pc::Frame FrameOf(int w, int h, std::uint32_t (*colour)(int x, int y)) {
  pc::Frame f;
  f.width = w, f.height = h;
  f.rgb = Pixels(w, h, colour);
  return f;
}

TEST(TerminalMosaic, FlatColoursStayFlatInEveryColourDepth) {
  // Black, a VGA blue and a dark grey in bands, as the show's flat backgrounds are.
  const pc::Frame f = FrameOf(320, 400, [](int, int y) -> std::uint32_t { return y < 160 ? 0 : y < 280 ? 0x0000AA : 0x555555; });
  const PictureLayout l{2, 1, 40, 20};
  for (const MosaicColours depth : {MosaicColours::Truecolour, MosaicColours::Indexed256, MosaicColours::Indexed16}) {
    SCOPED_TRACE(static_cast<int>(depth));
    MosaicEncoder m(depth, true);
    std::string out;
    m.Draw(f, l, true, &out);
    testing::VtScreen screen(44, 22);
    screen.Feed(out);
    // Each band one colour: the nearest the terminal has to it (black is black), in every cell.
    std::set<Rgb> seen[3];
    for (int r = 0; r < l.rows; ++r)
      for (int c = 0; c < l.cols; ++c) {
        const auto& cell = screen.At(l.col + c, l.row + r);
        ASSERT_NE(cell.ch, 0u) << c << "," << r;
        const double cover = testing::BlockCoverage(cell.ch);
        const int band = r < 8 ? 0 : r < 14 ? 1 : 2;
        if (cover < 1) seen[band].insert(cell.bg);
        if (cover > 0) seen[band].insert(cell.fg);
      }
    const Rgb black{0, 0, 0};
    EXPECT_EQ(seen[0], std::set<Rgb>{black});
    EXPECT_EQ(seen[1].size(), 1u);
    EXPECT_EQ(seen[2].size(), 1u);
    if (depth == MosaicColours::Truecolour) {
      EXPECT_EQ(*seen[1].begin(), (Rgb{0, 0, 0xAA}));
      EXPECT_EQ(*seen[2].begin(), (Rgb{0x55, 0x55, 0x55}));
    }
    // Nothing outside the layout.
    for (int c = 0; c < 44; ++c) EXPECT_EQ(screen.At(c, 0).ch, 0u);

    // The same picture again: nothing to send. One band changed: only its rows.
    std::string again;
    m.Draw(f, l, false, &again);
    EXPECT_EQ(again, "");
    const pc::Frame g = FrameOf(320, 400, [](int, int y) -> std::uint32_t { return y < 160 ? 0 : y < 280 ? 0xAA0000 : 0x555555; });
    std::string changed;
    m.Draw(g, l, false, &changed);
    testing::VtScreen update(44, 22);
    update.Feed(changed);
    for (int r = 0; r < l.rows; ++r)
      EXPECT_EQ(update.At(l.col, l.row + r).ch != 0, r >= 8 && r < 14) << "row " << r;
  }
}

TEST(TerminalMosaic, EachCellShowsItsFourQuarters) {
  // 4 x 4 cells of 2 x 2 quarters each: every way to split four quarters into two colours.
  const pc::Frame f = FrameOf(8, 8, [](int x, int y) -> std::uint32_t {
    const int cell = (y / 2) * 4 + x / 2, quarter = (y % 2) * 2 + x % 2;
    return (cell >> quarter) & 1 ? 0xFF8000 : 0x2040C0;
  });
  for (const bool quadrants : {true, false}) {
    SCOPED_TRACE(quadrants ? "quadrants" : "halves");
    MosaicEncoder m(MosaicColours::Truecolour, quadrants);
    std::string out;
    m.Draw(f, {0, 0, 4, 4}, true, &out);
    testing::VtScreen screen(4, 4);
    screen.Feed(out);
    for (int cell = 0; cell < 16; ++cell) {
      const auto& got = screen.At(cell % 4, cell / 4);
      const double cover = testing::BlockCoverage(got.ch);
      ASSERT_GE(cover, 0.0);
      // The quarters the symbol shows in the foreground.
      static const std::map<char32_t, int> kMask = {
          {U' ', 0},      {U'\u2598', 1},  {U'\u259D', 2},  {U'\u2580', 3},  {U'\u2596', 4},  {U'\u258C', 5},
          {U'\u259E', 6}, {U'\u259B', 7},  {U'\u2597', 8},  {U'\u259A', 9},  {U'\u2590', 10}, {U'\u259C', 11},
          {U'\u2584', 12}, {U'\u2599', 13}, {U'\u259F', 14}, {U'\u2588', 15}};
      const int mask = kMask.at(got.ch);
      const bool halvesOnly = mask == 0 || mask == 3 || mask == 12 || mask == 15;
      if (!quadrants) {
        EXPECT_TRUE(halvesOnly) << cell;
      }
      for (int q = 0; q < 4; ++q) {
        const Rgb shown = (mask >> q) & 1 ? got.fg : got.bg;
        const Rgb want = (cell >> q) & 1 ? Rgb{0xFF, 0x80, 0} : Rgb{0x20, 0x40, 0xC0};
        // Halves alone: a cell whose quarters differ within a half shows the half's mean.
        if (quadrants || cell == 0 || cell == 3 || cell == 12 || cell == 15) {
          EXPECT_EQ(shown, want) << "cell " << cell << " quarter " << q;
        }
      }
    }
  }
}

TEST(TerminalMosaic, NearestPaletteColours) {
  struct Case {
    std::uint32_t rgb;
    int want256, want16;
  };
  for (const Case c : {Case{0x000000, 16, 0}, Case{0xFFFFFF, 231, 15}, Case{0x0000AA, 19, 4}, Case{0x808080, 244, 8},
                       Case{0xFF0000, 196, 9}, Case{0x5F87AF, 67, 8}, Case{0x080808, 232, 0}}) {
    EXPECT_EQ(MosaicEncoder::Nearest256(c.rgb), c.want256) << std::hex << c.rgb;
    EXPECT_EQ(MosaicEncoder::Nearest16(c.rgb), c.want16) << std::hex << c.rgb;
  }
}

}  // namespace
}  // namespace host

// Scan-out: what each displayed line shows, from the registers and the DAC as they stand when
// the beam draws it.
#include <cstring>

#include "platform/tests/pc_fixture.h"

namespace pc {
extern const std::uint8_t kTextFont[256][16];
}

namespace {

using pctest::CountLineEnds;
using pctest::DistinctIndex;
using pctest::FrameGrabber;
using pctest::InstantConfig;
using pctest::kMs;
using pctest::PixelAt;
using pctest::UniformLineIndex;

class Mode13hScanout : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PowerOn(InstantConfig());
    pc::M().AddObserver(&grab);
    pctest::SetMode(0x0013);
    pctest::LoadDistinctPalette();
    pctest::FillRowsWithRowNumber();
    // The BIOS is still loading its palette while the first lines after the mode set are drawn.
    pctest::WaitRetraceStart();
  }
  // The next frame to be finished after now, once it is.
  const pc::Frame& NextFrame() {
    const std::size_t k = grab.frames.size();
    pctest::RunFrames(grab, 1);
    return grab.frames[k];
  }
  FrameGrabber grab;
};

TEST_F(Mode13hScanout, EachPictureRowIsShownOnTwoScanLines) {
  const pc::Frame& f = NextFrame();
  for (int y = 0; y < 400; ++y) ASSERT_EQ(UniformLineIndex(f, y), y / 2) << "scan line " << y;
}

TEST_F(Mode13hScanout, PixelsOfARowAppearInCpuAddressOrder) {
  for (std::uint16_t x = 0; x < 320; ++x) pc::Poke(0xA000, static_cast<std::uint16_t>(320 * 7 + x), x & 0xFF);
  const pc::Frame& f = NextFrame();
  for (int x = 0; x < 320; ++x) {
    ASSERT_EQ(DistinctIndex(PixelAt(f, x, 14)), x & 0xFF) << x;
    ASSERT_EQ(DistinctIndex(PixelAt(f, x, 15)), x & 0xFF) << x;
  }
}

// The start address is taken at the start of the vertical sync: a value written during the
// display shows from the next frame on, and the frame being drawn keeps the old one.
TEST_F(Mode13hScanout, StartAddressWrittenMidFrameShowsFromTheNextFrameOnly) {
  const struct {
    const char* when;
    int lineEnds;  // scan lines finished after the sync before the write (0: in the sync itself)
  } cases[] = {{"in the sync", 0}, {"after line 99", 100}, {"after line 398", 399}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    pctest::SetMode(0x0013);
    pctest::LoadDistinctPalette();
    pctest::FillRowsWithRowNumber();
    pctest::WaitRetraceStart();
    CountLineEnds(c.lineEnds);
    const std::size_t k = grab.frames.size();
    pc::Out16(0x3D4, 0x030C);  // start address 0320h = 800: ten rows of 320 pixels down
    pc::Out16(0x3D4, 0x200D);
    pctest::RunFrames(grab, 2);
    const pc::Frame& same = grab.frames[k];
    const pc::Frame& next = grab.frames[k + 1];
    for (int y = 0; y < 400; ++y) ASSERT_EQ(UniformLineIndex(same, y), y / 2) << "old start, line " << y;
    for (int y = 0; y < 380; ++y) ASSERT_EQ(UniformLineIndex(next, y), y / 2 + 10) << "new start, line " << y;
  }
}

// The raster stretch: offset 0 written after scan line n makes every later line repeat the row
// that is being shown.
TEST_F(Mode13hScanout, OffsetZeroAfterALineRepeatsTheRowBeingShown) {
  const struct {
    int n;        // the offset is set to 0 right after scan line n
    int lastRow;  // the picture row repeated to the bottom
  } cases[] = {{200, 100}, {201, 100}, {399, 199}, {1, 0}, {50, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    pctest::WaitRetraceStart();
    pc::Out16(0x3D4, 0x2813);
    const std::size_t k = grab.frames.size();
    CountLineEnds(c.n + 1);
    pc::Out16(0x3D4, 0x0013);
    pctest::RunFrames(grab, 1);
    const pc::Frame& f = grab.frames[k];
    for (int y = 0; y < 400; ++y) {
      const int expect = y <= 2 * c.lastRow + 1 ? y / 2 : c.lastRow;
      ASSERT_EQ(UniformLineIndex(f, y), expect) << "scan line " << y;
    }
  }
  // Left at 0, every line of the following frames repeats row 0.
  const pc::Frame& f = NextFrame();
  for (int y = 0; y < 400; ++y) ASSERT_EQ(UniformLineIndex(f, y), 0) << y;
}

TEST_F(Mode13hScanout, PelPanningShiftsByHalfItsValueInPixels) {
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 320; ++x)
      pc::Poke(0xA000, static_cast<std::uint16_t>(320 * y + x), static_cast<std::uint8_t>(x));
  const struct {
    std::uint8_t pan;
    int shift;
  } cases[] = {{0, 0}, {2, 1}, {4, 2}, {6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pan));
    // Written in the retrace, as a program pans: the whole next frame, from its first line, moves.
    pctest::WaitRetraceStart();
    pc::In8(0x3DA);
    pc::Out8(0x3C0, 0x33);
    pc::Out8(0x3C0, c.pan);
    const pc::Frame& f = NextFrame();
    for (int y = 0; y < 400; y += 37) {
      for (int x = 0; x < 320; ++x) {
        // The last pixels come from the next row's first bytes (row start + 320).
        const int expect = ((x + c.shift) % 320) & 0xFF;
        ASSERT_EQ(DistinctIndex(PixelAt(f, x, y)), expect) << "x " << x << " line " << y;
      }
    }
  }
}

TEST_F(Mode13hScanout, PelPanningTakesEffectFromTheNextScanLine) {
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 320; ++x)
      pc::Poke(0xA000, static_cast<std::uint16_t>(320 * y + x), static_cast<std::uint8_t>(x));
  const struct {
    const char* when;
    int lineEnds;      // line ends counted after the sync
    bool waitNewLine;  // then wait for the next line's display to begin
    int firstShifted;  // first scan line drawn with the new panning
  } cases[] = {{"in the horizontal blank after line 99", 100, false, 100},
               {"during the display of line 100", 100, true, 101},
               {"in the vertical retrace", 0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    pctest::WaitRetraceStart();
    pc::In8(0x3DA);
    pc::Out8(0x3C0, 0x33);
    pc::Out8(0x3C0, 0);
    pctest::RunFrames(grab, 1);
    pctest::WaitRetraceStart();
    const std::size_t k = grab.frames.size();
    CountLineEnds(c.lineEnds);
    if (c.waitNewLine) {
      while (pctest::Blank()) {
      }
    }
    pc::In8(0x3DA);
    pc::Out8(0x3C0, 0x33);
    pc::Out8(0x3C0, 2);
    pctest::RunFrames(grab, 1);
    const pc::Frame& f = grab.frames[k];
    for (int y = 0; y < 400; ++y) {
      const int shift = y >= c.firstShifted ? 1 : 0;
      ASSERT_EQ(DistinctIndex(PixelAt(f, 0, y)), shift) << "scan line " << y;
    }
  }
}

TEST_F(Mode13hScanout, PaletteChangeMidFrameShowsOnlyOnLinesDrawnAfterIt) {
  for (std::uint32_t a = 0; a < 64000; ++a) pc::Poke(0xA000, static_cast<std::uint16_t>(a), 5);
  for (int n : {150, 1, 399}) {
    SCOPED_TRACE(n);
    pc::M().vga().dac().Set(5, 10, 20, 30);
    pctest::WaitRetraceStart();
    const std::size_t k = grab.frames.size();
    CountLineEnds(n);  // lines 0..n-1 are drawn
    pc::Out8(0x3C8, 5);
    pc::Out8(0x3C9, 40);
    pc::Out8(0x3C9, 50);
    pc::Out8(0x3C9, 60);
    pctest::RunFrames(grab, 2);
    const pc::Frame& f = grab.frames[k];
    for (int y = 0; y < 400; ++y) {
      const std::uint32_t expect = y < n ? pctest::Rgb8(10, 20, 30) : pctest::Rgb8(40, 50, 60);
      ASSERT_EQ(PixelAt(f, 0, y), expect) << "line " << y;
      ASSERT_EQ(PixelAt(f, 319, y), expect) << "line " << y;
    }
    for (int y = 0; y < 400; ++y) ASSERT_EQ(PixelAt(grab.frames[k + 1], 160, y), pctest::Rgb8(40, 50, 60));
  }
}

TEST_F(Mode13hScanout, AttributeIndexWithoutBit5ShowsTheOverscanColour) {
  pc::M().vga().dac().Set(0, 1, 2, 3);  // AR11 (overscan) is 0 in mode 13h
  pctest::WaitRetraceStart();
  pc::In8(0x3DA);
  pc::Out8(0x3C0, 0x13);  // bit 5 clear: the palette no longer drives the screen
  pc::Out8(0x3C0, 0x00);
  const pc::Frame& off = NextFrame();
  for (int y = 0; y < 400; y += 13)
    for (int x = 0; x < 320; x += 7) ASSERT_EQ(PixelAt(off, x, y), pctest::Rgb8(1, 2, 3)) << x << "," << y;
  pc::Out8(0x3C0, 0x20);
  const std::size_t k = grab.frames.size();
  pctest::RunFrames(grab, 2);
  EXPECT_EQ(UniformLineIndex(grab.frames[k + 1], 300), 150);
}

TEST_F(Mode13hScanout, LongComputationShowsTheOldPictureUntilTheBeamReachesTheChange) {
  // Memory written mid-frame shows on the lines drawn after the write.
  pctest::WaitRetraceStart();
  const std::size_t k = grab.frames.size();
  CountLineEnds(200);  // picture rows 0..99 drawn
  for (std::uint32_t a = 0; a < 64000; ++a) pc::Poke(0xA000, static_cast<std::uint16_t>(a), 255);
  pctest::RunFrames(grab, 1);
  const pc::Frame& f = grab.frames[k];
  EXPECT_EQ(UniformLineIndex(f, 199), 99);
  EXPECT_EQ(UniformLineIndex(f, 200), 255);
  EXPECT_EQ(UniformLineIndex(f, 399), 255);
}

// The unchained mode of the hardware scroll: 640-pixel rows, start address in units of 4 pixels,
// the last pixels from the next virtual row.
TEST(PlanarScanout, ViewOfAWideVirtualScreen) {
  pc::PowerOn(InstantConfig());
  FrameGrabber grab;
  pc::M().AddObserver(&grab);
  pctest::SetMode(0x0013);
  pctest::LoadDistinctPalette();
  pc::Out16(0x3D4, 0x0014);
  pc::Out16(0x3D4, 0xE317);
  pc::Out16(0x3C4, 0x0604);
  pc::Out16(0x3D4, 0x5013);  // 160 bytes a row in each plane
  const auto value = [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(x * 7 + y * 13); };
  for (std::uint32_t y = 0; y < 204; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) {
      pc::Out16(0x3C4, static_cast<std::uint16_t>(((1u << (x & 3)) << 8) | 0x02));
      pc::Poke(0xA000, static_cast<std::uint16_t>(160 * y + (x >> 2)), value(x, y));
    }
  // View at (397, 4): start 99 + 640 = 739, panning 2 (one pixel).
  pc::Out16(0x3D4, 0x020C);
  pc::Out16(0x3D4, 0xE30D);
  pctest::WaitRetraceStart();
  pc::In8(0x3DA);
  pc::Out8(0x3C0, 0x13);
  pc::Out8(0x3C0, 0x02);
  pc::Out8(0x3C0, 0x20);
  const std::size_t k = grab.frames.size();
  pctest::RunFrames(grab, 1);
  const pc::Frame& f = grab.frames[k];
  for (int sy = 0; sy < 200; sy += 7) {
    for (int sx = 0; sx < 320; ++sx) {
      std::uint32_t vx = 397 + sx, vy = 4 + sy;
      if (vx >= 640) vx -= 640, vy += 1;
      ASSERT_EQ(DistinctIndex(PixelAt(f, sx, 2 * sy)), value(vx, vy)) << sx << "," << sy;
      ASSERT_EQ(PixelAt(f, sx, 2 * sy + 1), PixelAt(f, sx, 2 * sy));
    }
  }
}

TEST(VesaScanout, PackedPixelsThroughTheBankedWindow) {
  const struct {
    std::uint16_t granularityKB;
  } cases[] = {{64}, {4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granularityKB);
    pc::Config cfg = InstantConfig();
    cfg.vesaGranularityKB = c.granularityKB;
    pc::PowerOn(cfg);
    FrameGrabber grab;
    pc::M().AddObserver(&grab);
    pc::Regs r;
    r.ax = 0x4F02;
    r.bx = 0x0101;
    pc::Intr10(r);
    ASSERT_EQ(r.ax, 0x004F);
    pctest::LoadDistinctPalette();
    pctest::WaitRetraceStart();
    // Pixels by their linear offset 640y + x: bank = offset / 64 KB, window position in units.
    const struct {
      int x, y;
      std::uint8_t colour;
    } pixels[] = {{0, 0, 1}, {639, 0, 2}, {0, 102, 3}, {255, 102, 4}, {0, 103, 5}, {639, 479, 6}, {320, 240, 7}};
    for (const auto& p : pixels) {
      const std::uint32_t linear = 640u * p.y + p.x;
      pc::Regs b;
      b.ax = 0x4F05;
      b.bx = 0x0000;
      b.dx = static_cast<std::uint16_t>((linear >> 16) * 64 / c.granularityKB);
      pc::Intr10(b);
      ASSERT_EQ(b.ax, 0x004F);
      pc::Poke(0xA000, static_cast<std::uint16_t>(linear & 0xFFFF), p.colour);
    }
    pctest::RunFrames(grab, 1);
    const pc::Frame& f = grab.frames.back();
    for (const auto& p : pixels) EXPECT_EQ(DistinctIndex(PixelAt(f, p.x, p.y)), p.colour) << p.x << "," << p.y;
    EXPECT_EQ(DistinctIndex(PixelAt(f, 1, 0)), 0);
    EXPECT_EQ(DistinctIndex(PixelAt(f, 256, 102)), 0);
  }
}

// Text mode: glyphs of the console font in 9-dot cells, attributes, the cursor.
class TextScanout : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PowerOn(InstantConfig());
    pc::M().AddObserver(&grab);
  }
  void Put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    pc::Poke(0xB800, static_cast<std::uint16_t>((row * 80 + col) * 2), ch);
    pc::Poke(0xB800, static_cast<std::uint16_t>((row * 80 + col) * 2 + 1), attr);
  }
  const pc::Frame& NextFrame() {
    const std::size_t k = grab.frames.size();
    pctest::RunFrames(grab, 1);
    return grab.frames[k];
  }
  FrameGrabber grab;
};

TEST_F(TextScanout, CharacterShowsItsGlyphInItsColours) {
  Put(3, 10, 'A', 0x1F);  // white on blue
  Put(24, 79, 'z', 0x4E);  // yellow on red, the last cell
  const pc::Frame& f = NextFrame();
  const struct {
    int row, col;
    std::uint8_t ch;
    std::uint32_t fg, bg;
  } cells[] = {{3, 10, 'A', pctest::Rgb8(63, 63, 63), pctest::Rgb8(0, 0, 42)},
               {24, 79, 'z', pctest::Rgb8(63, 63, 21), pctest::Rgb8(42, 0, 0)}};
  for (const auto& c : cells) {
    int lit = 0;
    for (int r = 0; r < 16; ++r) {
      for (int b = 0; b < 8; ++b) {
        const bool on = pc::kTextFont[c.ch][r] & (0x80 >> b);
        lit += on;
        ASSERT_EQ(PixelAt(f, c.col * 9 + b, c.row * 16 + r), on ? c.fg : c.bg) << int(c.ch) << " " << r << "," << b;
      }
      ASSERT_EQ(PixelAt(f, c.col * 9 + 8, c.row * 16 + r), c.bg) << "ninth column of a letter";
    }
    EXPECT_GT(lit, 10) << "the font has a glyph for " << c.ch;
  }
  // A blank cell shows the background of its attribute: light grey on black after the mode set.
  EXPECT_EQ(PixelAt(f, 0, 0), 0u);
}

TEST_F(TextScanout, ConsoleFontHasTheCodePageShapes) {
  // The box-drawing horizontal line: one or two full rows, nothing else.
  int full = 0, empty = 0;
  for (int r = 0; r < 16; ++r) {
    full += pc::kTextFont[0xC4][r] == 0xFF;
    empty += pc::kTextFont[0xC4][r] == 0x00;
  }
  EXPECT_GE(full, 1);
  EXPECT_EQ(full + empty, 16);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(pc::kTextFont[0xDB][r], 0xFF) << "full block, row " << r;
    EXPECT_EQ(pc::kTextFont[' '][r], 0x00) << "space, row " << r;
  }
  // Glyphs differ from one another.
  EXPECT_NE(std::memcmp(pc::kTextFont['A'], pc::kTextFont['B'], 16), 0);
  EXPECT_NE(std::memcmp(pc::kTextFont[0xB0], pc::kTextFont[0xB1], 16), 0);
}

TEST_F(TextScanout, NinthColumnRepeatsTheEighthOnlyForC0hToDFh) {
  const struct {
    std::uint8_t ch;
    bool repeats;
  } cases[] = {{0xC0, true}, {0xC4, true}, {0xDA, true}, {0xDB, true}, {0xB0, false},
               {0xB1, false}, {'_', false}, {0x1A, false}, {0xEC, false}, {0xFB, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) Put(5, static_cast<int>(i), cases[i].ch, 0x07);
  const pc::Frame& f = NextFrame();
  const std::uint32_t fg = pctest::Rgb8(42, 42, 42);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    bool anyLitEighth = false;
    for (int r = 0; r < 16; ++r) {
      const bool eighth = pc::kTextFont[c.ch][r] & 0x01;
      anyLitEighth |= eighth;
      const std::uint32_t ninth = PixelAt(f, static_cast<int>(i) * 9 + 8, 5 * 16 + r);
      ASSERT_EQ(ninth, c.repeats && eighth ? fg : 0u) << std::hex << int(c.ch) << " row " << std::dec << r;
    }
    EXPECT_TRUE(anyLitEighth) << std::hex << int(c.ch) << ": the case needs a glyph with its eighth dot lit";
  }
}

TEST_F(TextScanout, NineDotCellsGiveWayToEightWhenTheSequencerSaysSo) {
  Put(0, 1, 0xC4, 0x07);
  pc::Out16(0x3C4, 0x0101);  // clocking mode: 8-dot characters
  const pc::Frame& f = NextFrame();
  // Cell 1 now starts at x = 8.
  int r = 0;
  while (pc::kTextFont[0xC4][r] != 0xFF) ++r;
  EXPECT_EQ(PixelAt(f, 8, r), pctest::Rgb8(42, 42, 42));
  EXPECT_EQ(PixelAt(f, 15, r), pctest::Rgb8(42, 42, 42));
  EXPECT_EQ(PixelAt(f, 16, r), 0u);
}

TEST_F(TextScanout, CursorBlinksEveryEightFrames) {
  // After the mode set the cursor is at the top left, on scan lines 13 and 14 of its cell.
  std::vector<bool> on;
  pctest::RunFrames(grab, 64);
  for (const pc::Frame& f : grab.frames) {
    const bool lit13 = PixelAt(f, 3, 13) == pctest::Rgb8(42, 42, 42);
    EXPECT_EQ(PixelAt(f, 3, 14) == pctest::Rgb8(42, 42, 42), lit13);
    EXPECT_EQ(PixelAt(f, 3, 12), 0u) << "only the cursor lines";
    on.push_back(lit13);
  }
  int changes = 0;
  for (std::size_t i = 1; i < on.size(); ++i) changes += on[i] != on[i - 1];
  EXPECT_GE(changes, 6);
  // Runs of equal state are 8 frames long (except the first, cut by the start of the capture).
  int run = 1;
  bool first = true;
  for (std::size_t i = 1; i < on.size(); ++i) {
    if (on[i] == on[i - 1]) {
      ++run;
    } else {
      if (!first) {
        EXPECT_EQ(run, 8) << "run ending at " << i;
      }
      first = false;
      run = 1;
    }
  }
  // The cursor follows the CRTC cursor location and can be switched off.
  pc::Out16(0x3D4, 0x000E);
  pc::Out16(0x3D4, 0x510F);  // 81: row 1, column 1
  bool seen = false;
  for (int i = 0; i < 16; ++i) seen |= PixelAt(NextFrame(), 9 + 3, 16 + 13) == pctest::Rgb8(42, 42, 42);
  EXPECT_TRUE(seen);
  pc::Out16(0x3D4, 0x2D0A);  // cursor start with bit 5: off
  for (int i = 0; i < 16; ++i) ASSERT_EQ(PixelAt(NextFrame(), 9 + 3, 16 + 13), 0u);
}

TEST_F(TextScanout, BlinkingAttributeHidesTheGlyphHalfTheTime) {
  Put(2, 2, 0xDB, 0x8F);  // blinking white full block on black
  std::vector<bool> shown;
  pctest::RunFrames(grab, 96);
  for (const pc::Frame& f : grab.frames) shown.push_back(PixelAt(f, 2 * 9 + 4, 2 * 16 + 4) == pctest::Rgb8(63, 63, 63));
  int on = 0;
  for (bool b : shown) on += b;
  EXPECT_GE(on, 32);
  EXPECT_LE(on, 64);
}

}  // namespace

// The DAC through its ports, and the BIOS default palettes.
#include <array>

#include "platform/bios/video_bios.h"
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::InstantConfig;

// Drives the VGA's palette DAC through ports 3C7h, 3C8h and 3C9h and compares the result with what
// the emulated card stores. Every test starts from a new power-on in mode 13h, so palette and PEL
// mask begin at that mode's defaults. ReadEntry and WriteEntry use the ports and therefore move
// the DAC's address register and its red, green, blue step; Entry and Rgb ask the DAC object
// instead. The last tests set modes again and check the palettes this loads.
class DacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PowerOn(InstantConfig());
    pctest::SetMode(0x0013);
  }
  static std::array<std::uint8_t, 3> ReadEntry(std::uint8_t i) {
    pc::Out8(0x3C7, i);
    // The declarators are initialised from left to right, so the three reads arrive as red, green,
    // blue.
    const std::uint8_t r = pc::In8(0x3C9), g = pc::In8(0x3C9), b = pc::In8(0x3C9);
    return {r, g, b};
  }
  static void WriteEntry(std::uint8_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The index has to go first: it selects the entry and makes the next data write a red.
    pc::Out8(0x3C8, i);
    pc::Out8(0x3C9, r);
    pc::Out8(0x3C9, g);
    pc::Out8(0x3C9, b);
  }
};

TEST_F(DacTest, WriteThenReadBackWithSixBitMasking) {
  struct Case {
    std::uint8_t index, r, g, b;
    std::array<std::uint8_t, 3> expect;
  } cases[] = {
      {1, 63, 10, 0, {63, 10, 0}},
      {200, 0x40, 0x7F, 0xFF, {0, 63, 63}},  // bits 7-6 of a written level are dropped
      {255, 0xC1, 0x80, 0x3F, {1, 0, 63}},
      {0, 32, 33, 34, {32, 33, 34}},
  };
  // Only the low six bits count: for entry 255, 0xC1 is stored as 1, 0x80 as 0 and 0x3F as 63.
  for (const Case& c : cases) {
    WriteEntry(c.index, c.r, c.g, c.b);
    EXPECT_EQ(ReadEntry(c.index), c.expect) << "entry " << int(c.index);
    // The stored entry must be masked already, not just the value a port read returns.
    EXPECT_EQ(pc::M().vga().dac().Entry(c.index), c.expect);
  }
}

TEST_F(DacTest, WriteIndexAutoIncrementsAfterTheThirdComponentAndWraps) {
  pc::Out8(0x3C8, 254);
  const std::uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // One index serves nine writes: three components each for entries 254, 255 and 0.
  for (std::uint8_t v : values) pc::Out8(0x3C9, v);
  EXPECT_EQ(ReadEntry(254), (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(ReadEntry(255), (std::array<std::uint8_t, 3>{4, 5, 6}));
  EXPECT_EQ(ReadEntry(0), (std::array<std::uint8_t, 3>{7, 8, 9}));  // 255 + 1 wraps to 0
}

TEST_F(DacTest, EntryIsStoredOnlyOnTheThirdWrite) {
  const auto before = ReadEntry(9);
  pc::Out8(0x3C8, 9);
  pc::Out8(0x3C9, 11);
  pc::Out8(0x3C9, 12);
  // Looks past the ports on purpose: ReadEntry would load a new index and so break off the write
  // in progress.
  EXPECT_EQ(pc::M().vga().dac().Entry(9), before) << "two components are not an entry yet";
  pc::Out8(0x3C9, 13);
  EXPECT_EQ(pc::M().vga().dac().Entry(9), (std::array<std::uint8_t, 3>{11, 12, 13}));
}

TEST_F(DacTest, NewWriteIndexRestartsAtRed) {
  pc::Out8(0x3C8, 20);
  pc::Out8(0x3C9, 50);  // a red that is abandoned
  // If the step outlived the new index, the old 50 would count as red and entry 21 would become
  // 50, 1, 2.
  WriteEntry(21, 1, 2, 3);
  EXPECT_EQ(ReadEntry(21), (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST_F(DacTest, ReadIndexAutoIncrementsAndResetsTheStep) {
  WriteEntry(40, 10, 11, 12);
  WriteEntry(41, 20, 21, 22);
  pc::Out8(0x3C7, 40);
  EXPECT_EQ(pc::In8(0x3C9), 10);
  pc::Out8(0x3C7, 41);  // a new read index starts at red again
  EXPECT_EQ(pc::In8(0x3C9), 20);
  EXPECT_EQ(pc::In8(0x3C9), 21);
  EXPECT_EQ(pc::In8(0x3C9), 22);
  EXPECT_EQ(pc::In8(0x3C9), pc::M().vga().dac().Entry(42)[0]);  // then on to 42
}

TEST_F(DacTest, StateAndIndexRegistersReadBack) {
  pc::Out8(0x3C8, 77);
  // The low two bits tell which index port was written last: 0 for the write index, 3 for the read
  // index.
  EXPECT_EQ(pc::In8(0x3C7) & 0x03, 0x00);
  EXPECT_EQ(pc::In8(0x3C8), 77);
  pc::Out8(0x3C7, 77);
  EXPECT_EQ(pc::In8(0x3C7) & 0x03, 0x03);
  // The one address register: a read index n leaves the write index at n + 1.
  EXPECT_EQ(pc::In8(0x3C8), 78);
}

TEST_F(DacTest, ReadsAlwaysHaveBitsSevenAndSixClear) {
  for (int i = 0; i < 256; ++i) {
    const auto e = ReadEntry(static_cast<std::uint8_t>(i));
    for (std::uint8_t v : e) ASSERT_LE(v, 63) << "entry " << i;
  }
}

TEST_F(DacTest, PelMaskIsAppliedToEveryPixel) {
  pc::M().vga().dac().Set(0x05, 63, 0, 0);
  pc::M().vga().dac().Set(0x85, 0, 63, 0);
  EXPECT_EQ(pc::In8(0x3C6), 0xFF);
  // Rgb gives the colour a pixel value shows, with the PEL mask applied to the value before the
  // lookup.
  EXPECT_EQ(pc::M().vga().dac().Rgb(0x85), pctest::Rgb8(0, 63, 0));
  pc::Out8(0x3C6, 0x0F);
  // 0x85 AND 0x0F is 0x05, so the pixel now shows the red of entry 5 while entry 0x85 itself keeps
  // its green.
  EXPECT_EQ(pc::M().vga().dac().Rgb(0x85), pctest::Rgb8(63, 0, 0));
  pctest::SetMode(0x0013);
  EXPECT_EQ(pc::In8(0x3C6), 0xFF) << "a mode set restores the PEL mask";
}

// The default palette of mode 13h, by entry.
TEST_F(DacTest, DefaultPaletteOfMode13h) {
  struct Case {
    int index;
    std::array<std::uint8_t, 3> rgb;
  } cases[] = {
      {0, {0, 0, 0}},          {1, {0, 0, 0x2A}},       {6, {0x2A, 0x15, 0}},    {7, {0x2A, 0x2A, 0x2A}},
      {8, {0x15, 0x15, 0x15}}, {14, {0x3F, 0x3F, 0x15}}, {15, {0x3F, 0x3F, 0x3F}},
      // the grey ramp
      {16, {0, 0, 0}},         {17, {5, 5, 5}},         {23, {0x18, 0x18, 0x18}}, {28, {0x2D, 0x2D, 0x2D}},
      {31, {0x3F, 0x3F, 0x3F}},
      // first hue block, levels 00 10 1F 2F 3F, round the circle from blue
      {32, {0x00, 0x00, 0x3F}}, {33, {0x10, 0x00, 0x3F}}, {35, {0x2F, 0x00, 0x3F}}, {36, {0x3F, 0x00, 0x3F}},
      {37, {0x3F, 0x00, 0x2F}}, {40, {0x3F, 0x00, 0x00}}, {44, {0x3F, 0x3F, 0x00}}, {48, {0x00, 0x3F, 0x00}},
      {52, {0x00, 0x3F, 0x3F}}, {55, {0x00, 0x10, 0x3F}},
      // second block starts at its L0 = 1F; last block (224..247) at 0B..10
      {56, {0x1F, 0x1F, 0x3F}}, {104, {0x00, 0x00, 0x1C}}, {224, {0x0B, 0x0B, 0x10}}, {247, {0x0B, 0x0C, 0x10}},
      // the last eight are black
      {248, {0, 0, 0}},        {251, {0, 0, 0}},        {255, {0, 0, 0}},
  };
  // The hue blocks are 24 entries long: nine of them from 32 end at 247, which is why the black
  // entries start at 248.
  for (const Case& c : cases)
    EXPECT_EQ(ReadEntry(static_cast<std::uint8_t>(c.index)), c.rgb) << "entry " << c.index;
  // The grey ramp is a ramp: equal components, rising.
  for (int i = 17; i < 32; ++i) {
    const auto a = ReadEntry(static_cast<std::uint8_t>(i - 1)), b = ReadEntry(static_cast<std::uint8_t>(i));
    EXPECT_TRUE(b[0] == b[1] && b[1] == b[2]) << i;
    EXPECT_GT(b[0], a[0]) << i;
  }
}

TEST_F(DacTest, ModeSetRestoresTheDefaultPalette) {
  WriteEntry(15, 0, 0, 0);
  WriteEntry(100, 1, 2, 3);
  pctest::SetMode(0x0013);
  EXPECT_EQ(ReadEntry(15), (std::array<std::uint8_t, 3>{63, 63, 63}));
  std::uint8_t pal[256][3];
  pc::VideoBios::DefaultPalette256(pal);
  EXPECT_EQ(ReadEntry(100), (std::array<std::uint8_t, 3>{pal[100][0], pal[100][1], pal[100][2]}));
}

TEST_F(DacTest, TextModePaletteIsTheEgaSet) {
  pctest::SetMode(0x0003);
  // Attribute colours 0..15 of mode 3 go through AR00..AR0F to these DAC entries.
  const struct {
    int dac;
    std::array<std::uint8_t, 3> rgb;
  } cases[] = {{0, {0, 0, 0}},          {1, {0, 0, 0x2A}},          {7, {0x2A, 0x2A, 0x2A}},
               {0x14, {0x2A, 0x15, 0}}, {0x38, {0x15, 0x15, 0x15}}, {0x3F, {0x3F, 0x3F, 0x3F}}};
  // The index is a 6-bit EGA colour: bits 0-2 add 2Ah to blue, green, red and bits 3-5 add 15h.
  // 0x14 has bits 2 and 4 set, so red is 2Ah and green 15h, a brown.
  for (const auto& c : cases) EXPECT_EQ(ReadEntry(static_cast<std::uint8_t>(c.dac)), c.rgb) << c.dac;
}

}  // namespace

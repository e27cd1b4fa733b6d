// INT 10h: mode sets, the display combination, the DAC block load, and the VESA BIOS Extension.
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::InstantConfig;

// A buffer in conventional memory for ES:DI.
constexpr std::uint16_t kBufSeg = 0x3000;

// Reads a little-endian word from the buffer, low byte first: the bytes 02h 01h at offset 4 come
// back as 0x0102. Bytes go through Peek, so odd offsets work too.
std::uint16_t Word(std::uint16_t off) { return static_cast<std::uint16_t>(pc::Peek(kBufSeg, off) | (pc::Peek(kBufSeg, off + 1) << 8)); }

// Runs one INT 10h call and hands back the registers as the handler left them. ES is kBufSeg on
// each call, so calls that take a buffer find it there, at the offset given in DI or, for the DAC
// load, in DX. Arguments left out go in as 0.
pc::Regs Call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
              std::uint16_t di = 0) {
  pc::Regs r;
  r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx, r.es = kBufSeg, r.di = di;
  pc::Intr10(r);
  return r;
}

TEST(VideoBios, Mode13hRegisterValues) {
  pc::PowerOn(InstantConfig());
  pctest::SetMode(0x0013);
  pc::Vga& v = pc::M().vga();
  // With doubleword addressing the offset register counts units of 8 bytes: 0x28 is 40, and 40 * 8
  // = 320.
  EXPECT_EQ(v.Crtc(0x13), 0x28) << "offset: 320 bytes a row";
  EXPECT_EQ(v.Crtc(0x0C), 0x00);
  EXPECT_EQ(v.Crtc(0x0D), 0x00);
  // The field holds the lines per row less one. Two lines a row let 200 rows fill the 400 display
  // lines checked below.
  EXPECT_EQ(v.Crtc(0x09) & 0x1F, 0x01) << "two scan lines a row";
  EXPECT_EQ(v.Crtc(0x14) & 0x40, 0x40) << "doubleword addressing";
  EXPECT_EQ(v.Seq(0x04) & 0x08, 0x08) << "chain-4";
  EXPECT_EQ(v.Seq(0x02) & 0x0F, 0x0F) << "all planes";
  EXPECT_EQ(v.Attr(0x13), 0x00) << "pel panning 0";
  EXPECT_EQ(v.Attr(0x10) & 0x41, 0x41) << "graphics, 8-bit pixels";
  EXPECT_EQ(v.Timing().totalLines, 449);
  EXPECT_EQ(v.Timing().displayLines, 400);
  // The BIOS data area knows the mode; AH=0Fh reports it.
  EXPECT_EQ(pc::Peek(0x0040, 0x49), 0x13);
  pc::Regs r = Call(0x0F00);
  EXPECT_EQ(r.al(), 0x13);
}

TEST(VideoBios, TextModeSetClearsTheScreenAndHomesTheCursor) {
  pc::PowerOn(InstantConfig());
  // Leaves characters on the screen and the cursor away from the corner, so that the checks after
  // the second mode set can't pass by chance.
  pc::DOS().Write("some text");
  pctest::SetMode(0x0013);
  pctest::SetMode(0x0003);
  // 80 * 25 = 2000 cells of two bytes each: the character at the even address, its attribute (07h,
  // light grey on black) after it.
  for (std::uint16_t i = 0; i < 2000; ++i) {
    ASSERT_EQ(pc::Peek(0xB800, 2 * i), 0x20) << i;
    ASSERT_EQ(pc::Peek(0xB800, 2 * i + 1), 0x07) << i;
  }
  // AH=03h returns the cursor in DX, row in DH and column in DL.
  pc::Regs r = Call(0x0300);
  EXPECT_EQ(r.dx, 0x0000);
  EXPECT_EQ(pc::M().vga().Crtc(0x0E), 0);
  EXPECT_EQ(pc::M().vga().Crtc(0x0F), 0);
  r = Call(0x0F00);
  EXPECT_EQ(r.al(), 0x03);
  EXPECT_EQ(r.ah(), 80);
  // The cursor set through AH=02h is the one the CRTC shows.
  Call(0x0200, 0, 0, 0x0C28);  // row 12, column 40
  // 12 * 80 + 40 = 1000 = 0x3E8, so register 0Eh holds 03h and 0Fh holds E8h. The CRTC counts
  // cells here, not bytes.
  EXPECT_EQ((pc::M().vga().Crtc(0x0E) << 8) | pc::M().vga().Crtc(0x0F), 12 * 80 + 40);
  EXPECT_EQ(Call(0x0300).dx, 0x0C28);
}

// AL = 1Ah in the answer is how a program learns that the function exists. In the unsupported case
// AL and BX are expected as Call passed them in, both 0.
TEST(VideoBios, DisplayCombinationCode) {
  const struct {
    bool supported;
    std::uint8_t code;
    std::uint8_t al;
    std::uint16_t bx;
  } cases[] = {{true, 0x08, 0x1A, 0x0008}, {true, 0x07, 0x1A, 0x0007}, {false, 0x08, 0x00, 0x0000}};
  for (const auto& c : cases) {
    pc::Config cfg = InstantConfig();
    cfg.displayCombinationSupported = c.supported;
    cfg.displayCode = c.code;
    pc::PowerOn(cfg);
    const pc::Regs r = Call(0x1A00);
    EXPECT_EQ(r.al(), c.al);
    EXPECT_EQ(r.bx, c.bx);
  }
}

TEST(VideoBios, DacBlockLoadSetsTheEntriesFromEsDx) {
  pc::PowerOn(InstantConfig());
  pctest::SetMode(0x0013);
  // Twelve bytes, 10 to 21, make four triples of red, green and blue. All are below 64, so the
  // DAC's 6-bit mask leaves them as they are.
  for (int i = 0; i < 3 * 4; ++i) pc::Poke(kBufSeg, static_cast<std::uint16_t>(0x100 + i), static_cast<std::uint8_t>(10 + i));
  // Entry 54 is the first one after the block 50..53; it shows that the load stops at its count.
  const auto before = pc::M().vga().dac().Entry(54);
  // BX is the first entry, CX the number of entries and DX the offset of the triples in ES.
  Call(0x1012, 50, 4, 0x100);
  for (int i = 0; i < 4; ++i) {
    const auto e = pc::M().vga().dac().Entry(static_cast<std::uint8_t>(50 + i));
    EXPECT_EQ(e[0], 10 + 3 * i);
    EXPECT_EQ(e[1], 11 + 3 * i);
    EXPECT_EQ(e[2], 12 + 3 * i);
  }
  EXPECT_EQ(pc::M().vga().dac().Entry(54), before);
  // Wrapping past entry 255 continues at 0.
  Call(0x1012, 255, 2, 0x100);
  EXPECT_EQ(pc::M().vga().dac().Entry(255)[0], 10);
  // Only the second triple (13, 14, 15) lands here; the first went to entry 255.
  EXPECT_EQ(pc::M().vga().dac().Entry(0)[0], 13);
}

// --- VBE ------------------------------------------------------------------------------------

TEST(Vbe, ControllerInformation) {
  const struct {
    const char* name;
    bool present;
    std::uint32_t memoryKB;
    // Comes back in AH. The last case expects AX = 014Fh and still a complete block, since the
    // checks below run for it too.
    std::uint8_t status;
    const char* signature;
    std::uint16_t ax;
    // Counted in 64 KB units: 1024 KB / 64 = 16.
    std::uint16_t totalMemory;
  } cases[] = {
      {"1 MB", true, 1024, 0x00, "VESA", 0x004F, 16},
      {"512 KB", true, 512, 0x00, "VESA", 0x004F, 8},
      {"256 KB", true, 256, 0x00, "VESA", 0x004F, 4},
      {"signed vesa", true, 1024, 0x00, "vesa", 0x004F, 16},
      {"AH = 01h", true, 1024, 0x01, "VESA", 0x014F, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Config cfg = InstantConfig();
    cfg.vesaPresent = c.present;
    cfg.vesaMemoryKB = c.memoryKB;
    cfg.vbeInfoStatus = c.status;
    cfg.vbeSignature = c.signature;
    pc::PowerOn(cfg);
    const pc::Regs r = Call(0x4F00);
    EXPECT_EQ(r.ax, c.ax);
    // The signature is four characters with no terminator, so the length has to be given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc::M().RamPointer(kBufSeg, 0, 4)), 4), c.signature);
    EXPECT_EQ(Word(4), 0x0102) << "VBE 1.2";
    EXPECT_EQ(Word(18), c.totalMemory);
    // The OEM string and the mode list are far pointers into the BIOS ROM.
    const std::uint16_t oemOff = Word(6), oemSeg = Word(8);
    // The string ends at a zero byte; the limit of 80 keeps the loop finite if there is none.
    std::string oem;
    for (std::uint16_t i = 0; pc::Peek(oemSeg, static_cast<std::uint16_t>(oemOff + i)) != 0 && i < 80; ++i)
      oem += static_cast<char>(pc::Peek(oemSeg, static_cast<std::uint16_t>(oemOff + i)));
    EXPECT_FALSE(oem.empty());
    const std::uint16_t listOff = Word(14), listSeg = Word(16);
    std::vector<std::uint16_t> modes;
    // The list ends with FFFFh. At most 16 entries are looked at, so a list without its end mark
    // can't run on.
    for (std::uint16_t i = 0; i < 32; i += 2) {
      const std::uint16_t m = static_cast<std::uint16_t>(pc::Peek(listSeg, listOff + i) | (pc::Peek(listSeg, listOff + i + 1) << 8));
      if (m == 0xFFFF) break;
      modes.push_back(m);
    }
    EXPECT_NE(std::find(modes.begin(), modes.end(), 0x0101), modes.end());
  }
}

// A program recognises VBE by AL = 4Fh, so without it AX must come back as it went in.
TEST(Vbe, AbsentBiosLeavesAxAlone) {
  pc::Config cfg = InstantConfig();
  cfg.vesaPresent = false;
  pc::PowerOn(cfg);
  // A marker in the first byte, where both information calls would start their block, as DI is 0.
  pc::Poke(kBufSeg, 0, 'x');
  // BX and CX both name mode 101h, so the information call and the mode set ask for something that
  // works when VBE is present.
  for (std::uint16_t ax : {0x4F00, 0x4F01, 0x4F02, 0x4F05}) {
    const pc::Regs r = Call(ax, 0x0101, 0x0101);
    EXPECT_EQ(r.ax, ax) << std::hex << ax;
  }
  EXPECT_EQ(pc::Peek(kBufSeg, 0), 'x') << "no block is written";
  EXPECT_EQ(pc::M().vga().Timing().totalLines, 449) << "no mode is set";
}

TEST(Vbe, ControllerInformationWithVbe2SignatureFillsOnly512Bytes) {
  pc::PowerOn(InstantConfig());
  // The fill reaches past both block sizes, so the last byte written and the first one left alone
  // can be told apart.
  for (std::uint16_t i = 0; i < 600; ++i) pc::Poke(kBufSeg, i, 0xAA);
  const char vbe2[] = "VBE2";
  // The caller asks for the larger block by placing this signature in the buffer before the call.
  for (int i = 0; i < 4; ++i) pc::Poke(kBufSeg, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(vbe2[i]));
  EXPECT_EQ(Call(0x4F00).ax, 0x004F);
  EXPECT_EQ(pc::Peek(kBufSeg, 511), 0x00);
  EXPECT_EQ(pc::Peek(kBufSeg, 512), 0xAA);
  // A plain request gets 256 bytes.
  for (std::uint16_t i = 0; i < 600; ++i) pc::Poke(kBufSeg, i, 0xAA);
  // The second fill has also wiped the signature, which makes this a plain request.
  Call(0x4F00);
  EXPECT_EQ(pc::Peek(kBufSeg, 255), 0x00);
  EXPECT_EQ(pc::Peek(kBufSeg, 256), 0xAA);
}

TEST(Vbe, Mode101hInformation) {
  const struct {
    std::uint16_t granularityKB;
    std::uint32_t memoryKB;
    // One screen takes 640 * 480 = 307200 bytes. 1024 KB holds three whole ones, giving 2; 512 KB
    // holds one, giving 0. The granularity plays no part.
    std::uint8_t imagePagesMinus1;
  } cases[] = {{64, 1024, 2}, {4, 1024, 2}, {64, 512, 0}, {4, 512, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.granularityKB) + " KB granularity, " + std::to_string(c.memoryKB) + " KB");
    pc::Config cfg = InstantConfig();
    cfg.vesaGranularityKB = c.granularityKB;
    cfg.vesaMemoryKB = c.memoryKB;
    pc::PowerOn(cfg);
    for (std::uint16_t i = 0; i < 256; ++i) pc::Poke(kBufSeg, i, 0xAA);
    const pc::Regs r = Call(0x4F01, 0, 0x0101);
    ASSERT_EQ(r.ax, 0x004F);
    EXPECT_EQ(Word(0) & 0x1B, 0x1B) << "supported, optional info, colour, graphics";
    EXPECT_EQ(pc::Peek(kBufSeg, 2) & 0x07, 0x07) << "window A exists, readable, writable";
    EXPECT_EQ(pc::Peek(kBufSeg, 3) & 0x01, 0x00) << "no window B";
    // The words from here on are the granularity and window size in KB, the window's segment, the
    // bytes per line, and the width and height.
    EXPECT_EQ(Word(4), c.granularityKB);
    EXPECT_EQ(Word(6), 64);
    EXPECT_EQ(Word(8), 0xA000);
    EXPECT_EQ(Word(16), 640);
    EXPECT_EQ(Word(18), 640);
    EXPECT_EQ(Word(20), 480);
    EXPECT_EQ(pc::Peek(kBufSeg, 24), 1);
    EXPECT_EQ(pc::Peek(kBufSeg, 25), 8);
    EXPECT_EQ(pc::Peek(kBufSeg, 27), 4) << "packed pixels";
    EXPECT_EQ(pc::Peek(kBufSeg, 29), c.imagePagesMinus1);
    EXPECT_EQ(pc::Peek(kBufSeg, 255), 0x00) << "the whole block is written";
  }
}

TEST(Vbe, InformationAndModeSetOfOtherModesFail) {
  pc::PowerOn(InstantConfig());
  for (std::uint16_t mode : {0x0100, 0x0103, 0x0105, 0x0000}) {
    // AL = 4Fh says the function is there, AH = 01h that the call failed.
    EXPECT_EQ(Call(0x4F01, 0, mode).ax, 0x014F) << std::hex << mode;
  }
  EXPECT_EQ(Call(0x4F02, 0x0105).ax, 0x014F);
  EXPECT_EQ(Call(0x4F07).ax, 0x014F) << "unknown function";
}

TEST(Vbe, EveryListedModeHasInformation) {
  pc::PowerOn(InstantConfig());
  Call(0x4F00);
  const std::uint16_t listOff = Word(14), listSeg = Word(16);
  for (std::uint16_t i = 0; i < 64; i += 2) {
    const std::uint16_t m = static_cast<std::uint16_t>(pc::Peek(listSeg, listOff + i) | (pc::Peek(listSeg, listOff + i + 1) << 8));
    if (m == 0xFFFF) break;
    // The mode block goes to offset 0x200, clear of the controller block at offset 0.
    EXPECT_EQ(Call(0x4F01, 0, m, 0, 0x200).ax, 0x004F) << "mode " << std::hex << m << " is listed";
  }
}

TEST(Vbe, SetMode101hAndMoveTheWindow) {
  const struct {
    std::uint16_t granularityKB;
    std::uint32_t memoryKB;
    // Memory / granularity - 1: 1024 / 64 - 1 = 15 and 512 / 4 - 1 = 127. Only the start of the
    // window has to lie inside the memory: at 4 KB granularity position 255 starts at 1020 KB,
    // with just 4 KB left behind it.
    std::uint16_t lastPosition;  // the highest window position inside the memory
  } cases[] = {{64, 1024, 15}, {4, 1024, 255}, {64, 512, 7}, {4, 512, 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.granularityKB) + " KB granularity, " + std::to_string(c.memoryKB) + " KB");
    pc::Config cfg = InstantConfig();
    cfg.vesaGranularityKB = c.granularityKB;
    cfg.vesaMemoryKB = c.memoryKB;
    pc::PowerOn(cfg);
    pc::Vga& v = pc::M().vga();
    // Written straight into video memory, so that the clearing by the mode set shows.
    v.Vram(5) = 0x33;
    ASSERT_EQ(Call(0x4F02, 0x0101).ax, 0x004F);
    EXPECT_EQ(v.Vram(5), 0) << "the mode set clears video memory";
    EXPECT_EQ(v.Timing().totalLines, 525);
    EXPECT_EQ(Call(0x4F03).bx, 0x0101);
    EXPECT_EQ(pc::M().vga().dac().Entry(15), (std::array<std::uint8_t, 3>{63, 63, 63})) << "default palette";
    // After the mode set window A shows position 0.
    pc::Poke(0xA000, 0x1234, 0x11);
    EXPECT_EQ(v.Vram(0x1234), 0x11);
    // Set, read back and write through each of a few positions.
    for (std::uint16_t pos : {std::uint16_t{1}, std::uint16_t{3}, c.lastPosition}) {
      // BH = 0 sets the window, BH = 1 reads it back; BL = 0 is window A and DX the position.
      const pc::Regs r = Call(0x4F05, 0x0000, 0, pos);
      ASSERT_EQ(r.ax, 0x004F) << pos;
      EXPECT_EQ(Call(0x4F05, 0x0100).dx, pos);
      pc::Poke(0xA000, 0x0010, static_cast<std::uint8_t>(pos));
      // Position 3 starts at 0x30000 with 64 KB granularity but at 0x3000 with 4 KB, so the byte
      // must turn up at 0x30010 or 0x3010.
      EXPECT_EQ(v.Vram(pos * c.granularityKB * 1024u + 0x10), static_cast<std::uint8_t>(pos)) << pos;
      EXPECT_EQ(pc::Peek(0xA000, 0x0010), static_cast<std::uint8_t>(pos));
    }
    // A position beyond the memory, window B and an unknown subfunction fail and leave the window.
    EXPECT_EQ(Call(0x4F05, 0x0000, 0, static_cast<std::uint16_t>(c.lastPosition + 1)).ax, 0x014F);
    EXPECT_EQ(Call(0x4F05, 0x0001, 0, 0).ax, 0x014F);
    EXPECT_EQ(Call(0x4F05, 0x0200, 0, 0).ax, 0x014F);
    // Still the last position the loop set: none of the three failed calls moved it.
    EXPECT_EQ(Call(0x4F05, 0x0100).dx, c.lastPosition);
    // Bit 15 of BX keeps the memory.
    ASSERT_EQ(Call(0x4F02, 0x8101).ax, 0x004F);
    // The byte poked through position 0 earlier. The window writes since then all ended in offset
    // 0x10 of their position and missed it.
    EXPECT_EQ(v.Vram(0x1234), 0x11);
    EXPECT_EQ(Call(0x4F05, 0x0100).dx, 0) << "a mode set puts the window back at 0";
  }
}

TEST(Vbe, Mode101hNeedsEnoughMemory) {
  pc::Config cfg = InstantConfig();
  cfg.vesaMemoryKB = 256;
  pc::PowerOn(cfg);
  // The mode needs 307200 bytes and 256 KB is only 262144.
  EXPECT_EQ(Call(0x4F02, 0x0101).ax, 0x014F);
  EXPECT_EQ(pc::M().vga().Timing().totalLines, 449) << "the text mode stays";
  // Its information says so: the mode is not supported by this configuration.
  ASSERT_EQ(Call(0x4F01, 0, 0x0101).ax, 0x004F);
  // The information call itself succeeds; just bit 0 of the attributes is off.
  EXPECT_EQ(Word(0) & 0x01, 0x00);
}

TEST(Vbe, StandardModesThroughFunction02h) {
  pc::PowerOn(InstantConfig());
  // Starts from the packed VESA mode, so that the checks below prove that it was left.
  ASSERT_EQ(Call(0x4F02, 0x0101).ax, 0x004F);
  ASSERT_EQ(Call(0x4F02, 0x0013).ax, 0x004F);
  EXPECT_FALSE(pc::M().vga().Packed());
  EXPECT_EQ(pc::M().vga().Seq(0x04) & 0x08, 0x08);
  EXPECT_EQ(Call(0x4F03).bx, 0x0013);
  // And INT 10h AX=0013h leaves the VESA mode as well.
  ASSERT_EQ(Call(0x4F02, 0x0101).ax, 0x004F);
  pctest::SetMode(0x0013);
  EXPECT_FALSE(pc::M().vga().Packed());
  EXPECT_EQ(pc::M().vga().Timing().totalLines, 449);
}

}  // namespace

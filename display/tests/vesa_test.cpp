/*
 * Checks the VESA routines: detection, mode information, mode setting and plotting through the 64
 * KB window. Each test sets up a BIOS with a chosen window granularity, memory size or answer,
 * runs the routines and looks at video memory, at the shared VESA state and at the traced BIOS
 * calls. Plotting depends on the calls before it: the mode information gives the limits and the
 * granularity, and a successful mode set marks the current bank as unknown with 0xFFFF, so that
 * the next plot has to move the window.
 */
#include "display/vesa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;

pc::Config VesaConfig(std::uint16_t granularityKB = 64, std::uint32_t memoryKB = 1024) {
  pc::Config cfg;
  cfg.vesaGranularityKB = granularityKB;
  cfg.vesaMemoryKB = memoryKB;
  return cfg;
}

// DX of every INT 10h AX=4F05h call in the trace: the window positions asked for.
std::vector<unsigned> BankCalls(const TraceLog& log) {
  std::vector<unsigned> dx;
  for (const TraceLine& l : log.lines) {
    // Searching backwards from position 0 can only match at the start, so this keeps the lines
    // that begin with AX=4F05.
    if (l.event != "int10" || l.fields.rfind("AX=4F05", 0) != 0) continue;
    const std::size_t at = l.fields.find("DX=");
    dx.push_back(static_cast<unsigned>(std::strtoul(l.fields.c_str() + at + 3, nullptr, 16)));
  }
  return dx;
}

// A pixel one 64 KB bank further on has a different value (it differs by 202 or 81, modulo 256),
// so a write that lands one bank off is noticed.
std::uint8_t Pattern(int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 7) & 0xFF); }

// Both conditions must hold: a status of 0 and exactly "VESA" in upper case. A failed call leaves
// AX at 014Fh, a working one at 004Fh, and with no VBE the 4F00h of the request is still there.
TEST(VesaDetect, AnswersFromTheStatusAndTheSignature) {
  struct Case {
    const char* what;
    bool present;
    std::uint8_t status;
    const char* signature;
    bool expect;
  } cases[] = {
      {"no VBE at all", false, 0x00, "VESA", false},
      {"function failed", true, 0x01, "VESA", false},
      {"lower-case signature", true, 0x00, "vesa", false},
      {"another signature", true, 0x00, "VBE2", false},
      {"a VBE", true, 0x00, "VESA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::Config cfg;
    cfg.vesaPresent = c.present;
    cfg.vbeInfoStatus = c.status;
    cfg.vbeSignature = c.signature;
    Fresh(cfg);
    EXPECT_EQ(VesaDetect(), c.expect);
    // The record holds what the call left: AX as the BIOS returned it.
    EXPECT_EQ(Vesa().VesaRegs.ax, c.present ? (c.status << 8 | 0x4F) : 0x4F00);
  }
}

TEST(VesaDetect, FillsTheInfoBlockInTheDataSegment) {
  pc::Config cfg = VesaConfig(64, 512);
  Fresh(cfg);
  ASSERT_TRUE(VesaDetect());
  EXPECT_EQ(Vesa().VesaRegs.es, pc::kDataSeg);
  EXPECT_EQ(Vesa().VesaRegs.di, kVesaGlobalsOffset);
  const char sig[] = "VESA";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(MemAt(pc::kDataSeg, static_cast<std::uint16_t>(kVesaGlobalsOffset + i)), sig[i]);
  // The total is counted in 64 KB blocks, so 512 KB gives 8.
  EXPECT_EQ(VesaTotalMemory(), 8);
  EXPECT_EQ(VesaTotalMemory() * 64u, 512u);
  // DemoState at the start of the segment is not touched by the call.
  EXPECT_EQ(Demo().LastKey, 0);
}

TEST(VesaPlot, NothingIsDrawnBeforeASuccessfulModeInformationCall) {
  Fresh(VesaConfig());
  TraceLog log(Kinds({pc::TraceKind::Int10}));
  EXPECT_FALSE(VesaGetModeInfo(0x103));  // not a mode this BIOS knows: the block stays zero
  ASSERT_TRUE(VesaSetMode(kVesaMode101));
  EXPECT_EQ(Vesa().CurrentBank, 0xFFFF);
  const std::size_t callsAfterMode = BankCalls(log).size();
  // The mode set makes one window call of its own. The count is taken after it, so that any later
  // call must come from a plot.
  EXPECT_EQ(callsAfterMode, 1u);
  for (std::uint16_t y = 0; y < 480; y += 7)
    for (std::uint16_t x = 0; x < 640; x += 5) VesaPlot(x, y, 0x33);
  EXPECT_EQ(BankCalls(log).size(), callsAfterMode);
  EXPECT_EQ(Vesa().CurrentBank, 0xFFFF);
  int written = 0;
  for (std::uint32_t i = 0; i < 640 * 480; ++i) written += pc::M().vga().Vram(i) != 0;
  EXPECT_EQ(written, 0);
}

// Window positions are counted in granularity units: with 4 KB a 64 KB bank is 16 units, so bank 3
// is position 48. A granularity of 0 is treated as one unit a bank.
TEST(VesaPlot, FullPictureMovesTheWindowOncePerBank) {
  struct Case {
    std::uint16_t granularityKB;
    std::vector<unsigned> positions;
  } cases[] = {{64, {0, 1, 2, 3, 4}}, {4, {0, 16, 32, 48, 64}}, {0, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularityKB);
    Fresh(VesaConfig(c.granularityKB));
    EnterVesaMode();
    // With the bank unknown, the very first plot also moves the window, which is why row 0 is in
    // the list of moves.
    ASSERT_EQ(Vesa().CurrentBank, 0xFFFF);
    Frames frames;
    TraceLog log(Kinds({pc::TraceKind::Int10}));
    std::vector<int> movedAtRow;
    for (std::uint16_t y = 0; y < 480; ++y) {
      for (std::uint16_t x = 0; x < 640; ++x) {
        const std::size_t before = log.lines.size();
        VesaPlot(x, y, Pattern(x, y));
        if (log.lines.size() != before) movedAtRow.push_back(y);
      }
    }
    EXPECT_EQ(BankCalls(log), c.positions);
    // The bank changes inside a row, not at its start: 65536 / 640 = 102.4, so the first change
    // comes at column 256 of row 102, and the next ones in rows 204, 307 and 409.
    EXPECT_EQ(movedAtRow, (std::vector<int>{0, 102, 204, 307, 409}));
    EXPECT_EQ(Vesa().CurrentBank, 4);
    int wrong = 0;
    for (std::uint32_t i = 0; i < 640 * 480; ++i) wrong += pc::M().vga().Vram(i) != Pattern(i % 640, i / 640);
    EXPECT_EQ(wrong, 0);
    frames.RunFrames(2);  // the first frame's top lines were scanned during the mode set
    const pc::Frame& f = frames.Last();
    ASSERT_EQ(f.mode, pc::DisplayMode::Vesa101);
    for (int y : {0, 101, 102, 300, 479})
      for (int x : {0, 1, 320, 639}) EXPECT_EQ(RgbAt(f, x, y), DacRgb(Pattern(x, y))) << x << "," << y;
  }
}

TEST(VesaPlot, EdgesOfTheResolution) {
  Fresh(VesaConfig(64));
  EnterVesaMode();
  TraceLog log(Kinds({pc::TraceKind::Int10}));
  // The last pixel is 479 * 640 + 639 = 307199, which is 4 * 65536 + 45055, so bank 4.
  VesaPlot(639, 479, 0x21);
  EXPECT_EQ(Vesa().CurrentBank, 4);
  EXPECT_EQ(BankCalls(log), (std::vector<unsigned>{4}));
  EXPECT_EQ(pc::M().vga().Vram(4u * 65536u + 45055u), 0x21);
  EXPECT_EQ(pc::M().vga().Vram(307199), 0x21);
  std::vector<std::uint8_t> before(pc::M().vga().MemorySize());
  for (std::uint32_t i = 0; i < before.size(); ++i) before[i] = pc::M().vga().Vram(i);
  // Each of these is just or far outside the 640x480 limits. Without the check on x, (640, 0)
  // would land on the first pixel of row 1.
  VesaPlot(640, 0, 0x22);
  VesaPlot(0, 480, 0x22);
  VesaPlot(65535, 65535, 0x22);
  EXPECT_EQ(Vesa().CurrentBank, 4);
  EXPECT_EQ(BankCalls(log).size(), 1u);
  int changed = 0;
  for (std::uint32_t i = 0; i < before.size(); ++i) changed += pc::M().vga().Vram(i) != before[i];
  EXPECT_EQ(changed, 0);
}

TEST(VesaPlot, BankCallsOnlyWhenTheBankChanges) {
  Fresh(VesaConfig(4));
  EnterVesaMode();
  TraceLog log(Kinds({pc::TraceKind::Int10}));
  VesaPlot(0, 103, 0x44);  // linear 65920: bank 1, window position 16, offset 384
  EXPECT_EQ(BankCalls(log), (std::vector<unsigned>{16}));
  EXPECT_EQ(pc::M().vga().WindowPosition(), 16u * 4096u);
  EXPECT_EQ(MemAt(0xA000, 384), 0x44);
  EXPECT_EQ(pc::M().vga().Vram(65920), 0x44);
  VesaPlot(5, 103, 0x45);
  // 110 * 640 + 639 = 71039 is still below 131072, the end of bank 1, so the window stays where it
  // is.
  VesaPlot(639, 110, 0x46);
  EXPECT_EQ(BankCalls(log).size(), 1u);
  VesaPlot(0, 0, 0x47);
  EXPECT_EQ(BankCalls(log), (std::vector<unsigned>{16, 0}));
  EXPECT_EQ(pc::M().vga().Vram(0), 0x47);
}

TEST(VesaSetMode, ResetsTheBankAndReportsFailure) {
  Fresh(VesaConfig(64));
  ASSERT_TRUE(VesaGetModeInfo(kVesaMode101));
  ASSERT_TRUE(VesaSetMode(kVesaMode101));
  // 300 * 640 = 192000, and 192000 / 65536 gives bank 2.
  VesaPlot(0, 300, 1);
  EXPECT_EQ(Vesa().CurrentBank, 2);
  EXPECT_FALSE(VesaSetMode(0x105));  // 1024x768: not offered
  // A refused mode leaves the old mode and window in place, so the remembered bank stays valid and
  // must not be reset.
  EXPECT_EQ(Vesa().CurrentBank, 2);
  ASSERT_TRUE(VesaSetMode(kVesaMode101));
  EXPECT_EQ(Vesa().CurrentBank, 0xFFFF);
  // The first plot after a mode switch always moves the window.
  TraceLog log(Kinds({pc::TraceKind::Int10}));
  VesaPlot(0, 0, 1);
  EXPECT_EQ(BankCalls(log), (std::vector<unsigned>{0}));
  EXPECT_EQ(pc::M().vga().WindowPosition(), 0u);
}

// The picture needs 640 * 480 = 307200 bytes, more than 256 KB. The mode information is still
// given, so its success does not mean that the mode can be set. The bank keeps its starting value
// of 0, as only a successful set makes it 0xFFFF.
TEST(VesaSetMode, TooLittleVideoMemoryFailsTheModeSet) {
  Fresh(VesaConfig(64, 256));
  EXPECT_TRUE(VesaGetModeInfo(kVesaMode101));
  EXPECT_FALSE(VesaSetMode(kVesaMode101));
  EXPECT_EQ(Vesa().CurrentBank, 0);
}

}  // namespace

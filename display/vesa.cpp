// The VESA BIOS Extension through INT 10h: presence check, mode 101h, banked pixels in window A.
#include "display/vesa.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/pc.h"

static_assert(std::is_trivially_copyable_v<VesaGlobals>);
static_assert(std::is_standard_layout_v<VesaGlobals>);
static_assert(kVesaGlobalsOffset + sizeof(VesaGlobals) <= 0x10000, "VesaGlobals must fit the data segment");

namespace {

constexpr std::uint32_t kIntrInstr = 30;      // the runtime's Intr: load and store the record
constexpr std::uint32_t kVesaPlotInstr = 14;  // pushes, two bound tests, 32-bit y*pitch+x, bank test
constexpr std::uint32_t kSetBankInstr = 8;    // 16-bit multiply, 32-by-16 divide, the record loads

// ModeInfoBlock words.
constexpr int kGranularity = 4, kWinASegment = 8, kBytesPerLine = 16, kXResolution = 18, kYResolution = 20;
// VesaInfoBlock words.
constexpr int kTotalMemory = 18;

std::uint16_t Word(const std::uint8_t* block, int at) {
  return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

std::uint16_t OffsetOf(std::size_t member) { return static_cast<std::uint16_t>(kVesaGlobalsOffset + member); }

// Loads the register record, INT 10h, stores the registers back into the record.
void VesaCall() {
  pc::Charge(pc::Cost::Instr, kIntrInstr);
  pc::Regs r = Vesa().VesaRegs;
  pc::Intr10(r);
  Vesa().VesaRegs = r;
}

// AL = 4Fh: the function exists; AH = 00h: it worked.
bool VesaOk() { return Vesa().VesaRegs.al() == 0x4F && Vesa().VesaRegs.ah() == 0x00; }

}  // namespace

VesaGlobals& Vesa() {
  std::uint8_t* p = pc::M().RamPointer(pc::kDataSeg, kVesaGlobalsOffset, sizeof(VesaGlobals));
  return *std::launder(reinterpret_cast<VesaGlobals*>(p));
}

bool VesaDetect() {
  pc::Charge(pc::Cost::Call);
  pc::Regs& r = Vesa().VesaRegs;
  r.ax = 0x4F00;
  r.es = pc::kDataSeg;
  r.di = OffsetOf(offsetof(VesaGlobals, VesaInfoBlock));
  VesaCall();
  if (!VesaOk()) return false;
  return std::memcmp(Vesa().VesaInfoBlock, "VESA", 4) == 0;
}

std::uint16_t VesaTotalMemory() { return Word(Vesa().VesaInfoBlock, kTotalMemory); }

bool VesaGetModeInfo(std::uint16_t mode) {
  pc::Charge(pc::Cost::Call);
  pc::Regs& r = Vesa().VesaRegs;
  r.ax = 0x4F01;
  r.cx = mode;
  r.es = pc::kDataSeg;
  r.di = OffsetOf(offsetof(VesaGlobals, ModeInfoBlock));
  VesaCall();
  return VesaOk();
}

bool VesaSetMode(std::uint16_t mode) {
  pc::Charge(pc::Cost::Call);
  VesaGlobals& v = Vesa();
  v.VesaRegs.ax = 0x4F02;
  v.VesaRegs.bx = mode;
  VesaCall();
  const bool ok = VesaOk();
  if (ok) {
    v.CurrentBank = 0xFFFF;
    // The bank is the DX the mode call hands back: the record's DX as the last call left it.
    VesaSetBank(v.VesaRegs.dx);
  }
  return ok;
}

void VesaSetBank(std::uint16_t bank) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kSetBankInstr);
  VesaGlobals& v = Vesa();
  std::uint16_t granularity = Word(v.ModeInfoBlock, kGranularity);
  // A BIOS reporting no granularity gets 64 KB, so the division always has a result.
  if (granularity == 0) granularity = 64;
  const std::uint32_t product = static_cast<std::uint32_t>(bank) * 64u;  // MUL: DX:AX
  const auto position = static_cast<std::uint16_t>(product / granularity);
  v.VesaRegs.ax = 0x4F05;
  v.VesaRegs.bx = 0x0000;  // BH 0: set the position; BL 0: window A
  v.VesaRegs.dx = position;
  VesaCall();
}

void VesaPlot(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
  pc::Machine& m = pc::M();
  m.Charge(pc::Cost::Call);
  m.Charge(pc::Cost::Instr, kVesaPlotInstr);
  VesaGlobals& v = Vesa();
  const std::uint8_t* info = v.ModeInfoBlock;
  if (x >= Word(info, kXResolution) || y >= Word(info, kYResolution)) return;
  const std::uint32_t linear = static_cast<std::uint32_t>(y) * Word(info, kBytesPerLine) + x;
  const auto bank = static_cast<std::uint16_t>(linear >> 16);
  if (bank != v.CurrentBank) {
    v.CurrentBank = bank;
    VesaSetBank(bank);
  }
  m.Write8(Word(info, kWinASegment), static_cast<std::uint16_t>(linear), colour);
}

void EnterVesaMode() {
  pc::Charge(pc::Cost::Call);
  VesaGetModeInfo(kVesaMode101);
  VesaSetMode(kVesaMode101);
}

#include "platform/machine_profile.h"

namespace pc {
namespace {

constexpr Picos ns(double v) { return static_cast<Picos>(v * 1000.0 + 0.5); }
constexpr Picos us(double v) { return static_cast<Picos>(v * 1'000'000.0 + 0.5); }

struct Entry {
  Cost cost;
  Picos value;
};

MachineProfile Make(const char* name, const char* description, std::initializer_list<Entry> entries) {
  MachineProfile p;
  p.name = name;
  p.description = description;
  for (const Entry& e : entries) p.cost[static_cast<std::size_t>(e.cost)] = e.value;
  return p;
}

// 386DX-40 with a 387 and a 16-bit ISA VGA.
MachineProfile Make386dx40() {
  return Make("386dx40", "386DX-40 with 387, 16-bit ISA VGA",
              {
                  // ~8 MIPS for simple integer code: 2-3 clocks at 40 MHz plus fetch.
                  {Cost::Instr, ns(125)},
                  // CALL near 7+m, RET 10+m, ENTER/LEAVE, about 30 clocks.
                  {Cost::Call, ns(750)},
                  // 8-bit ISA I/O cycle with wait states, about 1 us; OUT DX,AX to 8-bit I/O is split.
                  {Cost::PortIn, us(1.0)},
                  {Cost::PortOut, us(1.0)},
                  {Cost::PortOutWord, us(1.5)},
                  // PIC on the motherboard: IN 13 / OUT 11 clocks plus a recovery cycle.
                  {Cost::SysPortIn, ns(500)},
                  // ISA VGA write, bus bound at ~2.8 MB/s per byte and ~5.5 MB/s per word.
                  {Cost::VramWriteByte, ns(360)},
                  {Cost::VramWriteWord, ns(360)},
                  {Cost::VramReadByte, ns(700)},
                  // MOV to memory 2 clocks plus address arithmetic, cache misses on a 386 board.
                  {Cost::RamWriteByte, ns(150)},
                  {Cost::RamReadByte, ns(150)},
                  // REP MOVSW main memory at ~12 MB/s.
                  {Cost::RamMoveWord, ns(167)},
                  // 387 clock ranges at 40 MHz, midpoints.
                  {Cost::FAdd, ns(700)},
                  {Cost::FMul, ns(1100)},
                  {Cost::FDiv, ns(2200)},
                  {Cost::FSinCos, us(11)},
                  {Cost::FRndInt, ns(1800)},
                  {Cost::FIst, ns(2200)},
                  {Cost::FLd, ns(500)},
                  // FILD m16: 61-65 clocks.
                  {Cost::FIld, ns(1575)},
                  // INT 21h read of buffered data through the runtime's wrapper: 400-800 instructions.
                  {Cost::DosRead, us(60)},
                  {Cost::DosSectorMiss, us(200)},
                  {Cost::DosOpen, us(1500)},
                  {Cost::BiosCall, us(5)},
                  // DEC/JNZ loop on a word in memory, about 10 clocks.
                  {Cost::LoopPass, ns(250)},
              });
}

// 486DX-40 (or DLC-40) with an ISA VGA: the same bus, a faster CPU.
MachineProfile Make486dx40() {
  return Make("486dx40", "486DX-40, 16-bit ISA VGA",
              {
                  // ~20 MIPS: one clock per simple instruction plus misses.
                  {Cost::Instr, ns(50)},
                  {Cost::Call, ns(300)},
                  {Cost::PortIn, us(1.0)},
                  {Cost::PortOut, us(1.0)},
                  {Cost::PortOutWord, us(1.5)},
                  {Cost::SysPortIn, ns(400)},
                  {Cost::VramWriteByte, ns(360)},
                  {Cost::VramWriteWord, ns(360)},
                  {Cost::VramReadByte, ns(700)},
                  {Cost::RamWriteByte, ns(60)},
                  {Cost::RamReadByte, ns(60)},
                  // REP MOVSW main memory at ~18 MB/s.
                  {Cost::RamMoveWord, ns(111)},
                  // 486 FPU at 40 MHz.
                  {Cost::FAdd, ns(350)},
                  {Cost::FMul, ns(400)},
                  {Cost::FDiv, ns(1800)},
                  {Cost::FSinCos, us(7.6)},
                  {Cost::FRndInt, ns(640)},
                  {Cost::FIst, ns(780)},
                  {Cost::FLd, ns(75)},
                  // FILD m16: 13-16 clocks.
                  {Cost::FIld, ns(362.5)},
                  {Cost::DosRead, us(30)},
                  {Cost::DosSectorMiss, us(100)},
                  {Cost::DosOpen, us(800)},
                  {Cost::BiosCall, us(2)},
                  {Cost::LoopPass, ns(100)},
              });
}

// 486DX2-66 with a VESA local bus VGA.
MachineProfile Make486dx2_66() {
  return Make("486dx2-66", "486DX2-66, VLB VGA",
              {
                  // ~33 MIPS.
                  {Cost::Instr, ns(30)},
                  {Cost::Call, ns(180)},
                  // VLB card I/O: 0.1-0.3 us.
                  {Cost::PortIn, ns(200)},
                  {Cost::PortOut, ns(200)},
                  {Cost::PortOutWord, ns(250)},
                  {Cost::SysPortIn, ns(300)},
                  // VLB writes ~8 MB/s per byte, ~16 MB/s per word.
                  {Cost::VramWriteByte, ns(120)},
                  {Cost::VramWriteWord, ns(120)},
                  {Cost::VramReadByte, ns(300)},
                  {Cost::RamWriteByte, ns(35)},
                  {Cost::RamReadByte, ns(35)},
                  // REP MOVSW main memory at ~25 MB/s.
                  {Cost::RamMoveWord, ns(80)},
                  {Cost::FAdd, ns(210)},
                  {Cost::FMul, ns(240)},
                  {Cost::FDiv, ns(1100)},
                  {Cost::FSinCos, us(4.6)},
                  {Cost::FRndInt, ns(380)},
                  {Cost::FIst, ns(470)},
                  {Cost::FLd, ns(45)},
                  {Cost::FIld, ns(217.5)},
                  {Cost::DosRead, us(18)},
                  {Cost::DosSectorMiss, us(60)},
                  {Cost::DosOpen, us(500)},
                  {Cost::BiosCall, us(1.2)},
                  {Cost::LoopPass, ns(60)},
              });
}

// 486DX4-100 with a VLB VGA: the bus of the DX2, a CPU half again as fast.
MachineProfile Make486dx4_100() {
  MachineProfile p = Make486dx2_66();
  p.name = "486dx4-100";
  p.description = "486DX4-100, VLB VGA";
  for (Cost c : {Cost::Instr, Cost::Call, Cost::RamWriteByte, Cost::RamReadByte, Cost::FAdd, Cost::FMul,
                 Cost::FDiv, Cost::FSinCos, Cost::FRndInt, Cost::FIst, Cost::FLd, Cost::FIld, Cost::DosRead,
                 Cost::BiosCall, Cost::LoopPass}) {
    Picos& v = p.cost[static_cast<std::size_t>(c)];
    v = v * 2 / 3;  // core clock 100 instead of 66 MHz, bus unchanged
  }
  return p;
}

// For fast tests: memory and arithmetic are free; port I/O and waits keep their cost so that
// every polling loop still sees the beam move.
MachineProfile MakeInstant() {
  return Make("instant", "no CPU or memory cost; port I/O as on a VLB card",
              {
                  {Cost::PortIn, ns(200)},
                  {Cost::PortOut, ns(200)},
                  {Cost::PortOutWord, ns(250)},
                  {Cost::SysPortIn, ns(300)},
                  {Cost::BiosCall, ns(0)},
              });
}

}  // namespace

bool FindProfile(std::string_view name, MachineProfile* out) {
  if (name == "386dx40") *out = Make386dx40();
  else if (name == "486dx40") *out = Make486dx40();
  else if (name == "486dx2-66") *out = Make486dx2_66();
  else if (name == "486dx4-100") *out = Make486dx4_100();
  else if (name == "instant") *out = MakeInstant();
  else return false;
  return true;
}

std::vector<std::string> ProfileNames() { return {"386dx40", "486dx40", "486dx2-66", "486dx4-100", "instant"}; }

std::string ProfileForSpeedClass(int speedClass) {
  switch (speedClass) {
    case 1: return "386dx40";
    case 2: return "486dx40";
    default: return "486dx2-66";
  }
}

const char* CostName(Cost c) {
  static constexpr const char* kNames[] = {
      "instr",    "call",     "port-in",  "port-out", "port-out-word", "sys-port", "vram-write-byte",
      "vram-write-word", "vram-read-byte", "ram-write-byte", "ram-read-byte", "ram-move-word",
      "fadd",     "fmul",     "fdiv",     "fsincos",  "frndint",       "fist",     "fld",      "fild",
      "dos-read", "dos-sector-miss", "dos-open", "bios-call", "loop-pass"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kCostCount);
  return kNames[static_cast<std::size_t>(c)];
}

}  // namespace pc

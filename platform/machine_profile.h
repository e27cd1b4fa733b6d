// What each operation of the emulated CPU and its buses costs on one machine, in picoseconds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame.h"

namespace pc {

enum class Cost : std::uint8_t {
  Instr,          // one simple integer instruction (mov, add, cmp, jcc) from the cache
  Call,           // near call and return with a stack frame (Pascal procedure entry/exit)
  PortIn,         // IN from an 8-bit VGA port
  PortOut,        // OUT to an 8-bit VGA port
  PortOutWord,    // OUT DX,AX: index and data in one instruction
  SysPortIn,      // IN/OUT to the motherboard (PIC at 21h): no ISA wait states on the card
  VramWriteByte,  // one byte stored into the VGA's window
  VramWriteWord,  // one word stored into the VGA's window (REP STOSW/MOVSW per word)
  VramReadByte,   // one byte loaded from the VGA's window
  RamWriteByte,   // one byte stored into main memory (with its address arithmetic)
  RamReadByte,    // one byte loaded from main memory
  RamMoveWord,    // one word of REP MOVSW/STOSW in main memory
  FAdd,           // x87 add or subtract
  FMul,           // x87 multiply
  FDiv,           // x87 divide
  FSinCos,        // x87 sine or cosine
  FRndInt,        // x87 round to integer
  FIst,           // x87 store as integer
  FLd,            // x87 load or store of a real operand (FLD, FSTP)
  FIld,           // x87 load of a 16-bit integer operand (FILD m16)
  DosRead,        // INT 21h read through Turbo-style Read/BlockRead, data already buffered
  DosSectorMiss,  // extra when a read crosses into a 512-byte sector not yet buffered
  DosOpen,        // INT 21h open or close (directory lookup in the buffers)
  BiosCall,       // INT 10h/16h dispatch and return
  LoopPass,       // one pass of an empty counting loop
  kCount
};

inline constexpr std::size_t kCostCount = static_cast<std::size_t>(Cost::kCount);

struct MachineProfile {
  std::string name;         // "386dx40", ...
  std::string description;  // one line for --help and the trace
  std::array<Picos, kCostCount> cost{};
};

// Builds a profile by name; nullptr-like empty optional semantics via the bool.
bool FindProfile(std::string_view name, MachineProfile* out);
std::vector<std::string> ProfileNames();
// The profile that matches a speed class answered at the setup screen (1, 2, 3).
std::string ProfileForSpeedClass(int speedClass);
const char* CostName(Cost c);

}  // namespace pc

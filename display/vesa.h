// VESA BIOS Extension: presence check, and mode 101h (640x480, 256 colours) through window A.
#pragma once

#include <cstdint>

#include "platform/machine.h"

// Buffers and state of the VESA calls, in the program's global data (data segment, emulated
// memory), so the BIOS fills them through ES:DI.
struct VesaGlobals {
  std::uint8_t VesaInfoBlock[512];
  std::uint8_t ModeInfoBlock[256];
  pc::Regs VesaRegs;          // the register record every VESA call loads and stores back
  std::uint16_t CurrentBank;  // FFFFh: none
};
inline constexpr std::uint16_t kVesaGlobalsOffset = 0x8000;
VesaGlobals& Vesa();

inline constexpr std::uint16_t kVesaMode101 = 0x101;

bool VesaDetect();
bool VesaGetModeInfo(std::uint16_t mode);
bool VesaSetMode(std::uint16_t mode);
// A granularity of 0 in the mode information is taken as 64 KB.
void VesaSetBank(std::uint16_t bank);
void VesaPlot(std::uint16_t x, std::uint16_t y, std::uint8_t colour);
void EnterVesaMode();
// TotalMemory of the controller information: video memory in 64 KB units.
std::uint16_t VesaTotalMemory();

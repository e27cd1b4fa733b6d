// The show's doors to the emulated PC: ports, memory by segment, interrupts, costs, markers.
#pragma once

#include "platform/dos/dos.h"
#include "platform/machine.h"

namespace pc {

// M() dereferences the current-machine pointer unchecked, so a machine must exist before any of
// these calls.
inline std::uint8_t In8(std::uint16_t port) { return M().In8(port); }
inline void Out8(std::uint16_t port, std::uint8_t v) { M().Out8(port, v); }
inline void Out16(std::uint16_t port, std::uint16_t v) { M().Out16(port, v); }
inline std::uint8_t Peek(std::uint16_t seg, std::uint16_t off) { return M().Read8(seg, off); }
// Above 640 KB the write is charged as video memory even when the VGA does not decode the address
// and the byte is dropped.
inline void Poke(std::uint16_t seg, std::uint16_t off, std::uint8_t v) { M().Write8(seg, off, v); }
inline std::uint16_t PeekW(std::uint16_t seg, std::uint16_t off) { return M().Read16(seg, off); }
inline void PokeW(std::uint16_t seg, std::uint16_t off, std::uint16_t v) { M().Write16(seg, off, v); }
inline void Intr10(Regs& r) { M().Int10(r); }
// Charging can run due events: three FMul on the 386dx40 profile advance the clock 3.3 us.
inline void Charge(Cost c, std::uint32_t n = 1) { M().Charge(c, n); }
inline void Marker(std::string_view text) { M().Marker(text); }
inline Dos& DOS() { return M().dos(); }

}  // namespace pc

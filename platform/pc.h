// The emulated PC as a whole: the machine with its video BIOS and DOS, switched on together; and
// the show's doors to it: ports, memory by segment, interrupts, costs, markers.
#pragma once

#include "platform/bios/video_bios.h"
#include "platform/dos/dos.h"
#include "platform/machine.h"

namespace pc {

namespace detail {
extern VideoBios* g_bios;
extern Dos* g_dos;
}  // namespace detail

// A fresh PC (power-on): the machine, the video BIOS in its ROM, DOS. Every test and every run
// starts here; it replaces the PC before.
Machine& PowerOn(const Config& config = {});
bool Powered();

inline std::uint8_t In8(std::uint16_t port) { return M().In8(port); }
inline void Out8(std::uint16_t port, std::uint8_t v) { M().Out8(port, v); }
inline void Out16(std::uint16_t port, std::uint16_t v) { M().Out16(port, v); }
inline std::uint8_t Peek(std::uint16_t seg, std::uint16_t off) { return M().Read8(seg, off); }
inline void Poke(std::uint16_t seg, std::uint16_t off, std::uint8_t v) { M().Write8(seg, off, v); }
inline std::uint16_t PeekW(std::uint16_t seg, std::uint16_t off) { return M().Read16(seg, off); }
inline void PokeW(std::uint16_t seg, std::uint16_t off, std::uint16_t v) { M().Write16(seg, off, v); }
inline void Intr10(Regs& r) { detail::g_bios->Int10(r); }
inline void Charge(Cost c, std::uint32_t n = 1) { M().Charge(c, n); }
inline void Marker(std::string_view text) { M().Marker(text); }
inline Dos& DOS() { return *detail::g_dos; }

}  // namespace pc

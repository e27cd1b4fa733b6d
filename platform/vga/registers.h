// The VGA's register file: the miscellaneous output, the sequencer, the graphics controller, the
// CRTC and the attribute controller with their index and data ports, and what the CPU side and
// the scan-out read from them (the memory window decoded, the display mode, the CRTC's
// addressing of the planes).
#pragma once

#include <array>
#include <cstdint>

#include "platform/frame.h"

namespace pc {

// The CRTC's address counter to a plane offset, by doubleword, byte or word mode (CR14, CR17).
struct PlaneAddressing {
  enum Kind : std::uint8_t { kDoubleword, kByte, kWord } kind;
  int wrapBit;  // word mode: the counter bit that becomes bit 0 (15 or 13)
  std::uint32_t operator()(std::uint32_t ma) const {
    ma &= 0xFFFF;
    switch (kind) {
      case kDoubleword: return ((ma << 2) | ((ma >> 14) & 3)) & 0xFFFF;
      case kByte: return ma;
      default: return ((ma << 1) | ((ma >> wrapBit) & 1)) & 0xFFFF;
    }
  }
  // Whether the plane offsets of count addresses from ma on are a step apart, without a wrap;
  // first: the first one.
  bool Linear(std::uint32_t ma, int count, std::uint32_t& first, std::uint32_t& step) const {
    step = kind == kDoubleword ? 4 : (kind == kByte ? 1 : 2);
    first = (*this)(ma);
    return count <= 1 || (*this)(ma + static_cast<std::uint32_t>(count - 1)) == first + step * static_cast<std::uint32_t>(count - 1);
  }
};

struct VgaRegisters {
  std::array<std::uint8_t, 8> seq{};
  std::array<std::uint8_t, 9> gc{};
  std::array<std::uint8_t, 25> crtc{};
  std::array<std::uint8_t, 21> attr{};
  std::uint8_t misc = 0x67;
  std::uint8_t seqIndex = 0, gcIndex = 0, crtcIndex = 0, attrIndex = 0;
  bool attrFlipFlop = false;     // false: the next 3C0h write is an index
  bool packed = false;           // the SVGA packed-pixel mode of VBE 101h
  std::uint32_t windowBase = 0;  // where the packed mode's CPU window lies in video memory

  // Ports 3C0h-3C5h, 3CEh-3CFh and 3D4h-3D5h (and 3CCh, the miscellaneous output, read);
  // writes to other ports change nothing, reads of them give FFh.
  void Write(std::uint16_t port, std::uint8_t v);
  std::uint8_t Read(std::uint16_t port) const;

  // Which part of A0000h-BFFFFh the graphics controller decodes (GR06 bits 3-2).
  bool Decodes(std::uint32_t linear) const {
    switch ((gc[6] >> 2) & 3) {
      case 0: return linear >= 0xA0000 && linear < 0xC0000;
      case 1: return linear >= 0xA0000 && linear < 0xB0000;
      case 2: return linear >= 0xB0000 && linear < 0xB8000;
      default: return linear >= 0xB8000 && linear < 0xC0000;
    }
  }
  // Offset of a CPU address into the window the graphics controller decodes.
  std::uint32_t WindowOffset(std::uint32_t linear) const {
    switch ((gc[6] >> 2) & 3) {
      case 2: return linear - 0xB0000;
      case 3: return linear - 0xB8000;
      default: return linear - 0xA0000;
    }
  }
  DisplayMode Mode() const {
    if (!(gc[6] & 0x01)) return DisplayMode::Text;
    if (packed) return DisplayMode::Vesa101;
    return (seq[4] & 0x08) ? DisplayMode::Mode13h : DisplayMode::Planar;
  }
  PlaneAddressing Addressing() const {
    if (crtc[0x14] & 0x40) return {PlaneAddressing::kDoubleword, 0};
    if (crtc[0x17] & 0x40) return {PlaneAddressing::kByte, 0};
    return {PlaneAddressing::kWord, (crtc[0x17] & 0x20) ? 15 : 13};
  }
};

}  // namespace pc

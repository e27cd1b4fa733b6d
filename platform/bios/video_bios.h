// The video BIOS: INT 10h mode sets, display combination, DAC block load, cursor services, and
// the VESA BIOS Extension for mode 101h.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

// BIOS ROM addresses of the VBE strings and mode list (segment C000h).
inline constexpr std::uint16_t kVideoRomSeg = 0xC000;
inline constexpr std::uint32_t kVideoRomBytes = 0x8000;
// Where in that ROM the VBE controller information points: the OEM string and the mode list.
inline constexpr std::uint16_t kRomOemOffset = 0x7F00;
inline constexpr std::uint16_t kRomModesOffset = 0x7F40;
inline constexpr char kRomOemString[] = "Neon Lagoon VGA BIOS";

class VideoBios {
 public:
  explicit VideoBios(Machine& m) : m_(m) {}
  // INT 10h, traced with the registers before and after.
  void Int10(Regs& r);
  void SetMode(std::uint8_t mode, bool clear);
  std::uint8_t CurrentMode() const { return mode_; }
  std::uint16_t VbeMode() const { return vbeMode_; }
  // Cursor of page 0 as the BIOS data area holds it.
  void SetCursor(std::uint8_t row, std::uint8_t col);
  std::uint8_t CursorRow() const;
  std::uint8_t CursorCol() const;
  // The BIOS default palettes.
  static void DefaultPalette256(std::uint8_t out[256][3]);
  static void DefaultPaletteText(std::uint8_t out[64][3]);
  // The ROM image at C000h:0000: the strings and the mode list the VBE points at.
  static const std::uint8_t* RomImage();

 private:
  void Service(Regs& r);
  void Vbe(Regs& r);
  bool SetVbeMode(std::uint16_t mode, bool clear);
  void LoadPalette256();
  Machine& m_;
  std::uint8_t mode_ = 0x03;
  std::uint16_t vbeMode_ = 0;
  std::uint16_t windowPos_ = 0;
};

}  // namespace pc

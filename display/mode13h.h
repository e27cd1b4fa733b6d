// Mode 13h: pages, pixels, boxes, the retrace wait, the keyboard mask, and the DAC palette.
// Every page is a segment: ScreenSeg for the screen, a VirtualPage's segment otherwise.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t ScreenSeg = 0xA000;
inline constexpr std::uint16_t kPageBytes = 64000;

void SetMode13h();
void PlotPixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour, std::uint16_t page);
void ClearPage(std::uint16_t page);
void CopyPage(std::uint16_t source, std::uint16_t dest);
void FillBox(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t colour,
             std::uint16_t page);
void WaitRetrace();
void LockKeyboard();
void UnlockKeyboard();

void SetColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
void GetColour(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
void FadeToBlack();
void BlackPalette();
// Entries 0..255 from the 768-byte palette block at this offset of the asset file.
void ReadPaletteBlock(std::uint32_t offset);

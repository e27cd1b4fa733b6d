// Unchained 256-colour mode with a 640-pixel virtual screen, and hardware panning.
#pragma once

#include <cstdint>

extern const std::uint8_t PlaneMaskTable[4];
inline constexpr std::uint16_t kPlanarSeg = 0xA000;

void EnterPlanarMode();
void PlanarClear();
void PlanarPlot(std::uint16_t x, std::uint16_t y, std::uint8_t colour);
void SetDisplayStart(std::uint16_t x, std::uint16_t y);

// Outline drawing on any page: lines by offset steps, circles by angle steps.
#pragma once

#include <cstdint>

extern const std::int16_t LineStepTable[11];

void DrawLine(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t colour,
              std::uint16_t page);
void DrawCircle(std::uint16_t cx, std::uint16_t cy, std::int16_t radius, std::uint8_t colour, std::uint16_t page);

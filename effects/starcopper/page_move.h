// The two page moves built on the runtime's Move.
#pragma once

#include <cstdint>

// Rows 100..115 of the page: columns 1..319 move to 0..318; column 319 keeps its value.
void ShiftBandLeft(std::uint16_t page);
// The page rolls up by one row; row 0 comes back as row 199 through the page row buffer.
void RollPageUp(std::uint16_t page);

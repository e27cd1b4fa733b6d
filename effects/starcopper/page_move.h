// Moving bytes around in main memory: the runtime's Move, and the two page moves built on it.
#pragma once

#include <cstdint>

// The runtime's Move as REP MOVSW (and a MOVSB for an odd byte); safe for overlapping ranges.
void MoveBytes(std::uint16_t srcSeg, std::uint16_t srcOfs, std::uint16_t dstSeg, std::uint16_t dstOfs,
               std::uint16_t count);
// Rows 100..115 of the page: columns 1..319 move to 0..318; column 319 keeps its value.
void ShiftBandLeft(std::uint16_t page);
// The page rolls up by one row; row 0 comes back as row 199 through the page row buffer.
void RollPageUp(std::uint16_t page);

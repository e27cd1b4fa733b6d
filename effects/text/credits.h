// S17: four pages of credits in BigFont A rolling up the screen, then the exit screen.
#pragma once

#include <cstdint>
#include <string_view>

// One scroll step: PageA to the screen, PageA up one row, row r of PageB into its last row.
void ScrollPageUp(std::uint16_t row);
// The ten line slots of a credits page (y = 0, 20, ..., 180) and their x.
struct CreditLine {
  std::int16_t x;
  std::string_view text;
};
extern const CreditLine CreditPages[4][10];
void Credits();  // the whole scene; ends in ExitDemo

/*
 * Shifts a band sideways or rolls a whole page in place, working directly on page memory with
 * block moves.
 */
#include "effects/starcopper/page_move.h"

#include <cstring>

#include "display/mode13h.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace {

constexpr std::uint16_t kRowBytes = 320;
constexpr std::uint16_t kBandTop = 100;
constexpr std::uint16_t kBandBottom = 115;

}  // namespace


void ShiftBandLeft(std::uint16_t page) {
  for (std::uint16_t r = kBandTop; r <= kBandBottom; ++r) {
    pc::Charge(pc::Cost::Instr, 4);  // row offset and the loop
    const auto row = static_cast<std::uint16_t>(r * kRowBytes);
    // Only 319 bytes move, so the next row's first pixel never slides into column 319.
    pc::DOS().Move(page, static_cast<std::uint16_t>(row + 1), page, row, kRowBytes - 1);
  }
}

void RollPageUp(std::uint16_t page) {
  DemoState& d = Demo();
  const std::uint16_t buffer = DataOffset(d.PageRowBuffer);
  // Row 0 is saved first because the next move overwrites it.
  pc::DOS().Move(page, 0, pc::kDataSeg, buffer, kRowBytes);
  pc::DOS().Move(page, kRowBytes, page, 0, kPageBytes - kRowBytes);
  pc::DOS().Move(pc::kDataSeg, buffer, page, kPageBytes - kRowBytes, kRowBytes);
}

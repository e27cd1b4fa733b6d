#include "effects/starcopper/page_move.h"

#include <cstring>

#include "display/mode13h.h"
#include "driver/demo_state.h"
#include "platform/pc.h"

namespace {

constexpr std::uint32_t kMoveSetupInstr = 12;  // arguments, direction test, REP prologue
constexpr std::uint16_t kRowBytes = 320;
constexpr std::uint16_t kBandTop = 100;
constexpr std::uint16_t kBandBottom = 115;

}  // namespace

void MoveBytes(std::uint16_t srcSeg, std::uint16_t srcOfs, std::uint16_t dstSeg, std::uint16_t dstOfs,
               std::uint16_t count) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kMoveSetupInstr);
  pc::Machine& m = pc::M();
  std::uint8_t* src = m.RamPointer(srcSeg, srcOfs, count);
  std::uint8_t* dst = m.RamPointer(dstSeg, dstOfs, count);
  if (src != nullptr && dst != nullptr) {
    std::memmove(dst, src, count);
    m.Charge(pc::Cost::RamMoveWord, (count + 1u) / 2u);
    return;
  }
  // Not plain RAM (video memory): byte by byte through the bus, in the direction that keeps an
  // overlapping source intact.
  const bool down = static_cast<std::uint32_t>(dstSeg) * 16 + dstOfs > static_cast<std::uint32_t>(srcSeg) * 16 + srcOfs;
  for (std::uint16_t k = 0; k < count; ++k) {
    const auto i = static_cast<std::uint16_t>(down ? count - 1 - k : k);
    m.Write8(dstSeg, static_cast<std::uint16_t>(dstOfs + i), m.Read8(srcSeg, static_cast<std::uint16_t>(srcOfs + i)));
  }
}

void ShiftBandLeft(std::uint16_t page) {
  for (std::uint16_t r = kBandTop; r <= kBandBottom; ++r) {
    pc::Charge(pc::Cost::Instr, 4);  // row offset and the loop
    const auto row = static_cast<std::uint16_t>(r * kRowBytes);
    MoveBytes(page, static_cast<std::uint16_t>(row + 1), page, row, kRowBytes - 1);
  }
}

void RollPageUp(std::uint16_t page) {
  DemoState& d = Demo();
  const std::uint16_t buffer = DataOffset(d.PageRowBuffer);
  MoveBytes(page, 0, pc::kDataSeg, buffer, kRowBytes);
  MoveBytes(page, kRowBytes, page, 0, kPageBytes - kRowBytes);
  MoveBytes(pc::kDataSeg, buffer, page, kPageBytes - kRowBytes, kRowBytes);
}

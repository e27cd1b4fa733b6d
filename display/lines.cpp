// Lines walked by page-offset steps, circles plotted at fixed angle steps.
#include "display/lines.h"

#include <cmath>

#include "display/mode13h.h"
#include "platform/pc.h"
#include "platform/real.h"

// Offset steps by 4*(sy + 1) + (sx + 1): three rows of four, the fourth of each never selected.
const std::int16_t LineStepTable[11] = {-321, -320, -319, 0, -1, 0, 1, 0, 319, 320, 321};

namespace {

constexpr std::uint32_t kLineSetupInstr = 24;  // pushes, first offset, signs, deltas, branch, err
constexpr std::uint32_t kLineStepInstr = 6;    // add, carry/compare, select step, add offset, loop
constexpr std::uint32_t kCircleStepInstr = 10; // loop, the two integer sums, the PlotPixel pushes

int StepIndex(int sx, int sy) { return 4 * (sy + 1) + (sx + 1); }

// Nearest integer, halves away from zero.
std::int16_t RoundHalfAway(pc::Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return static_cast<std::int16_t>(pc::RoundHalfAway(v, file, line));
}

}  // namespace

void DrawLine(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t colour,
              std::uint16_t page) {
  pc::Machine& m = pc::M();
  m.Charge(pc::Cost::Call);
  m.Charge(pc::Cost::Instr, kLineSetupInstr);
  std::uint16_t offset = static_cast<std::uint16_t>(320u * y1 + x1);
  m.Write8(page, offset, colour);

  int sx = 1;
  std::uint16_t dx = static_cast<std::uint16_t>(x2 - x1);
  if (x2 < x1) {
    dx = static_cast<std::uint16_t>(x1 - x2);
    sx = -1;
  }
  int sy = 1;
  std::uint16_t dy = static_cast<std::uint16_t>(y2 - y1);
  if (y2 < y1) {
    dy = static_cast<std::uint16_t>(y1 - y2);
    sy = -1;
  }
  const std::int16_t diagonal = LineStepTable[StepIndex(sx, sy)];
  std::int16_t straight;
  std::uint16_t major, minor;
  if (dx < dy) {
    major = dy;
    minor = dx;
    straight = LineStepTable[StepIndex(0, sy)];
  } else {
    if (dx == 0) return;  // both ends the same point: the one pixel is drawn
    major = dx;
    minor = dy;
    straight = LineStepTable[StepIndex(sx, 0)];
  }

  std::uint16_t err = static_cast<std::uint16_t>(major >> 1);
  for (std::uint16_t n = 0; n < major; ++n) {
    m.Charge(pc::Cost::Instr, kLineStepInstr);
    const std::uint32_t sum = static_cast<std::uint32_t>(err) + minor;
    err = static_cast<std::uint16_t>(sum);
    std::int16_t step = straight;
    // A carry out of the 16-bit add counts as reaching major.
    if (sum > 0xFFFF || err >= major) {
      err = static_cast<std::uint16_t>(err - major);
      step = diagonal;
    }
    offset = static_cast<std::uint16_t>(offset + step);
    m.Write8(page, offset, colour);
  }
}

void DrawCircle(std::uint16_t cx, std::uint16_t cy, std::int16_t radius, std::uint8_t colour, std::uint16_t page) {
  pc::Machine& m = pc::M();
  m.Charge(pc::Cost::Call);
  const pc::Real r = radius;
  for (int i = 0; i <= 1280; ++i) {
    // Each coordinate: i and the radius loaded as integers, i * 0.005, the sine or cosine,
    // the product, rounded and stored.
    m.Charge(pc::Cost::FIld, 4);
    m.Charge(pc::Cost::FLd, 2);
    m.Charge(pc::Cost::FMul, 4);
    m.Charge(pc::Cost::FSinCos, 2);
    m.Charge(pc::Cost::FAdd, 2);
    m.Charge(pc::Cost::FIst, 2);
    m.Charge(pc::Cost::Instr, kCircleStepInstr);
    const pc::Real a = static_cast<pc::Real>(i) * static_cast<pc::Real>(0.005f);
    const std::int16_t dx = RoundHalfAway(r * std::cos(a));
    const std::int16_t dy = RoundHalfAway(r * std::sin(a));
    PlotPixel(static_cast<std::uint16_t>(cx + dx), static_cast<std::uint16_t>(cy + dy), colour, page);
  }
}

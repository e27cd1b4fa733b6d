/*
 * Moves coloured bars by rewriting palette entries: WaveTable supplies the base entry of each bar.
 * FillCopperWave must have filled that table before CopperFrameLoop runs, since each frame calls
 * RollCopperBars, which reads it. The phase lives in the shared LoopIndex and carries over from
 * one frame loop to the next, while FrameIndex restarts at 0.
 */
#include "effects/starcopper/copper_bars.h"

#include <cmath>

#include "display/mode13h.h"
#include "effects/starcopper/page_move.h"
#include "platform/pc.h"
#include "platform/real.h"
#include "services/escape_poll.h"
#include "state/demo_state.h"

namespace {

using pc::Cost;

using pc::kPi;
using pc::Real;
constexpr float kWaveSteps = 128.0f;
constexpr std::uint32_t kBarEntryInstr = 5;   // the entry index, the ramp level, the loop
constexpr std::uint32_t kBarStepInstr = 10;   // two WaveTable loads, phase step and wrap, loop
constexpr std::uint32_t kWaveEntryInstr = 6;  // 2i, the offset sum, the store, the loop
constexpr std::uint32_t kFrameLoopInstr = 4;

std::uint16_t WrapPhase(std::uint16_t i) { return static_cast<std::uint16_t>(i > 127 ? i - 128 : i); }

}  // namespace

// Writes entries base + 1 to base + 9 and leaves base itself alone; the sum wraps at 256.
void CopperBar(std::uint8_t base, std::uint8_t type) {
  pc::Charge(Cost::Call);
  if (type > kBarErase) return;
  for (int k = 1; k <= 9; ++k) {
    pc::Charge(Cost::Instr, kBarEntryInstr);
    const auto entry = static_cast<std::uint8_t>(base + k);
    const std::uint8_t level = type == kBarErase ? 0 : kBarRamp[k - 1];
    switch (type % 3) {
      case 0: SetColour(entry, level, 0, 0); break;
      case 1: SetColour(entry, 0, level, 0); break;
      default: SetColour(entry, 0, 0, level); break;
    }
  }
}

std::uint16_t& BarPhase() { return Demo().LoopIndex; }

void RollCopperBars() {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  // The phase is kept while the bars step through the table from it.
  d.SavedRowPhase = BarPhase();
  for (d.InnerIndex = 0; d.InnerIndex < kBarCount; ++d.InnerIndex) {
    pc::Charge(Cost::Instr, kBarStepInstr);
    const std::uint16_t i = BarPhase();
    // This is the phase the bar had one frame ago, so phase 0 looks back to 127.
    const std::uint16_t before = i == 0 ? 127 : static_cast<std::uint16_t>(i - 1);
    // Erasing comes first because old and new ranges can overlap; the other order would blacken
    // entries just drawn.
    CopperBar(static_cast<std::uint8_t>(d.WaveTable[before]), kBarErase);
    CopperBar(static_cast<std::uint8_t>(d.WaveTable[i]), static_cast<std::uint8_t>(d.InnerIndex));
    BarPhase() = WrapPhase(static_cast<std::uint16_t>(i + kBarSpacing));
  }
  // Advancing one step from the saved phase keeps the next frame's erase on this frame's
  // positions.
  BarPhase() = WrapPhase(static_cast<std::uint16_t>(d.SavedRowPhase + 1));
}

void FillCopperWave(std::int16_t amplitude) {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  const auto a = static_cast<float>(amplitude);
  // Adding the amplitude keeps entries between 0 and twice its value: with 50, i = 32 gives 100
  // and i = 96 gives 0.
  for (int i = 0; i <= 127; ++i)
    d.WaveTable[i] = static_cast<std::int16_t>(CopperSineEntry(i, a, kWaveSteps) + amplitude);
}

std::int32_t CopperSineEntry(int i, float amplitude, float period) {
  pc::Charge(Cost::Instr, kWaveEntryInstr);
  pc::Charge(Cost::FLd, 2);
  pc::Charge(Cost::FMul, 2);
  pc::Charge(Cost::FDiv);
  pc::Charge(Cost::FSinCos);
  pc::Charge(Cost::FRndInt);
  pc::Charge(Cost::FIst);
  const Real angle = static_cast<Real>(2 * i) * kPi / static_cast<Real>(period);
  return pc::RoundHalfEven(static_cast<Real>(amplitude) * std::sin(angle));
}

// Runs lastFrame + 1 frames, as the test follows the drawing.
void CopperFrameLoop(std::uint16_t lastFrame, CopperFrame kind) {
  pc::Charge(Cost::Call);
  DemoState& d = Demo();
  d.FrameIndex = 0;
  for (;;) {
    pc::Charge(Cost::Instr, kFrameLoopInstr);
    if (kind == CopperFrame::Stencil) SetColour(0, 0, 0, 0);
    PollEscape(kHoldPageA);
    WaitRetrace();
    RollCopperBars();
    if (kind == CopperFrame::Rolling) {
      // Rolls the page HoldCount + 1 times, so a count of 0 still rolls once.
      for (d.InnerIndex = 0;; ++d.InnerIndex) {
        pc::Charge(Cost::Instr, kFrameLoopInstr);
        RollPageUp(d.PageA.seg);
        if (d.InnerIndex == d.HoldCount) break;
      }
    }
    CopyPage(d.PageA.seg, ScreenSeg);
    if (d.FrameIndex == lastFrame) break;
    d.FrameIndex = static_cast<std::uint16_t>(d.FrameIndex + 1);
  }
}

/*
 * Paces a scene in 10 ms delays, with an optional escape poll after each.
 */
#include "services/hold_loop.h"

#include "platform/pc.h"
#include "services/escape_poll.h"
#include "state/demo_state.h"

void HoldLoop(bool poll, std::uint8_t held) {
  DemoState& s = Demo();
  pc::Charge(pc::Cost::Call);
  const std::uint16_t last = s.HoldCount;
  s.LoopIndex = 0;
  for (;;) {  // 0 to HoldCount inclusive
    pc::DOS().Delay(10);
    if (poll) PollEscape(held);
    pc::Charge(pc::Cost::Instr, 3);
    // Testing before the increment lets a HoldCount of 65535 end without wrapping.
    if (s.LoopIndex == last) break;
    s.LoopIndex = static_cast<std::uint16_t>(s.LoopIndex + 1);
  }
}

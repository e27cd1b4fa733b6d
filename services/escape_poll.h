// The escape poll of every hold and frame loop: one waiting key into LastKey; on escape the
// scene's buffers are released and the show ends through the exit screen.
#pragma once

#include <cstdint>

// Buffers a scene holds, released by the escape poll before it calls ExitDemo.
enum HeldBuffers : std::uint8_t {
  kHoldNothing = 0,
  kHoldBigFont = 1,
  kHoldPageA = 2,
  kHoldPageB = 4,
};

inline constexpr char kEscapeKey = 27;

// One waiting key into LastKey; on escape release what the scene holds and end the show.
void PollEscape(std::uint8_t held);

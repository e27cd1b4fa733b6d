// Scene S16: the greetings text scrolled as dots around five concentric rings under a banner.
#pragma once

#include <cstdint>

extern const char kGreetingsText[];

inline constexpr std::int16_t kRingCentreX = 160;
inline constexpr std::int16_t kRingCentreY = 130;
inline constexpr std::uint8_t kTriangleColour = 249;

// Dot c = 1..39 of ring r = 0..4: radius 70 - 8r, angle 0.16c from straight down.
void LayDotRings();
// The box in the background index over the bottom of the rings, and the triangle on it.
void DrawRingGate();
// The pause after each frame: 70, 100 or 200 ms by SpeedClass.
std::uint16_t GreetingsPause();
void GreetingsScroll();

// The runtime's Round of an extended real: nearest integer, halves to the even one.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "platform/pc.h"

inline constexpr long double kPi = 3.14159265358979323846264338327950288L;

inline std::int16_t RoundEven(long double v) {
  pc::Charge(pc::Cost::FRndInt);
  pc::Charge(pc::Cost::FIst);
  long double r = std::nearbyint(v);  // the default rounding mode: to nearest, ties to even
  return static_cast<std::int16_t>(static_cast<long>(r));
}

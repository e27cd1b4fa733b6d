// The runtime's real arithmetic: extended precision (long double, the x87's 80-bit format),
// and the two roundings the show uses. Charging the FPU's time is left to the caller, who
// knows which instructions the original spends.
#pragma once

#include <cmath>

namespace pc {

inline constexpr long double kPi = 3.14159265358979323846264338327950288L;

// Round: to the nearest integer, halves to the even one (the FPU's rounding mode).
inline long RoundHalfEven(long double v) {
  const long double r = std::nearbyint(v);  // the default mode: to nearest, ties to even
  return static_cast<long>(r);
}

// The 6-byte real's Round: to the nearest integer, halves away from zero.
inline long RoundHalfAway(long double v) { return std::lround(v); }

}  // namespace pc

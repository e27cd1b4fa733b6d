// The runtime's Round of an extended real: nearest integer, halves to the even one.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "platform/real.h"

using pc::kPi;
using pc::Real;

inline std::int16_t RoundEven(Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  pc::Charge(pc::Cost::FRndInt);
  pc::Charge(pc::Cost::FIst);
  return static_cast<std::int16_t>(pc::RoundHalfEven(v, file, line));
}

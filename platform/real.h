// The runtime's real arithmetic. The original computes in the x87's extended precision; here it
// is `Real`: the host's long double (the x87's 80-bit format on x86-64, binary128 on ARM64 Linux
// and WebAssembly) or, built with NL_REAL_DOUBLE, plain double. Every result the show turns into
// an integer lies far from a rounding boundary (the margin audit measures it over whole shows),
// so each of these gives the same integers. Charging the FPU's time is left to the caller, who
// knows which instructions the original spends.
//
// Built with NL_MARGIN_AUDIT, every rounding records its distance from the nearest decision
// boundary, relative to the value's size, with the caller's place (see real_audit.cpp).
#pragma once

#include <cmath>
#include <cstdint>

namespace pc {

#if NL_REAL_DOUBLE
using Real = double;
#else
using Real = long double;
#endif

inline constexpr Real kPi = static_cast<Real>(3.14159265358979323846264338327950288L);

enum class Rounding : std::uint8_t { HalfEven, HalfAway, Truncate };

#if NL_MARGIN_AUDIT
// Records one conversion of `v` to an integer at file:line (real_audit.cpp).
void AuditRounding(long double v, Rounding kind, const char* file, int line);
#else
inline void AuditRounding(long double, Rounding, const char*, int) {}
#endif

// Round: to the nearest integer, halves to the even one (the FPU's rounding mode). rint rounds in
// the current mode, which the program never changes: the same integer as nearbyint, without
// saving and restoring the FPU's state on every call.
inline std::int32_t RoundHalfEven(Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  AuditRounding(v, Rounding::HalfEven, file, line);
  return static_cast<std::int32_t>(std::rint(v));
}

// The 6-byte real's Round: to the nearest integer, halves away from zero.
inline std::int32_t RoundHalfAway(Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  AuditRounding(v, Rounding::HalfAway, file, line);
  return static_cast<std::int32_t>(std::round(v));
}

// Round of a quotient of two integers that the FPU computes to far better than 1/(2 den): the
// exact quotient rounded, halves to even. The same integer as rounding the FPU's quotient,
// exact halves included, on every platform by construction. den > 0.
constexpr std::int64_t RoundHalfEvenQuotient(std::int64_t num, std::int64_t den) {
  std::int64_t q = num / den, r = num % den;
  if (r < 0) r += den, --q;  // floor
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return q;
}

// Trunc: toward zero. (The show has none today; DOS's get-time, once one, counts in integers.)
inline std::int64_t Truncate(Real v, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  AuditRounding(v, Rounding::Truncate, file, line);
  return static_cast<std::int64_t>(v);
}

}  // namespace pc

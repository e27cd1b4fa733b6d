// Integer arithmetic for the art: the default asset file must come out bit for bit the same on
// every machine, so nothing here touches floating point or the C library's maths.
#pragma once

#include <cstdint>

namespace assettool {

// Angles are in units of 1/65536 of a turn; sines and cosines come back scaled by 65536.
inline constexpr std::int32_t kTurn = 65536;
inline constexpr std::int32_t kOne = 65536;

std::int32_t Sin(std::int32_t angle);
std::int32_t Cos(std::int32_t angle);
// Angle of the vector (x, y), 0 along +x, a quarter turn along +y; 0..65535.
std::int32_t Atan2(std::int64_t y, std::int64_t x);
// Floor of the square root.
std::uint64_t Isqrt(std::uint64_t v);

// A small deterministic generator (SplitMix64).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in 0..n-1 (n > 0).
  std::uint32_t Below(std::uint32_t n);
  // Uniform in lo..hi inclusive.
  std::int32_t Range(std::int32_t lo, std::int32_t hi);

 private:
  std::uint64_t state_;
};

// Deterministic value noise in 0..65535 over a lattice of the given cell size, smooth between
// lattice points; `seed` picks the pattern.
std::int32_t ValueNoise(std::int32_t x, std::int32_t y, std::int32_t cell, std::uint32_t seed);

inline std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace assettool

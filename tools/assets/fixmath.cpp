/*
 * Computes sines, angles, square roots, random numbers and noise in integers alone. Sin folds its
 * angle into one quarter turn and looks it up in a table that Table builds from SinQ30 on first
 * use; Cos is the same lookup a quarter turn further on. Atan2 and Isqrt close in on their result
 * step by step. ValueNoise keeps no state and hashes the lattice corners, whereas Rng advances its
 * state at each call.
 */
#include "tools/assets/fixmath.h"

#include <array>

namespace assettool {

namespace {

// sin(x) for x in [0, pi/2], x given in Q30, result in Q30, by its Taylor series.
std::int64_t SinQ30(std::int64_t x) {
  const std::int64_t x2 = (x * x) >> 30;
  std::int64_t term = x;
  std::int64_t sum = x;
  for (int n = 1; n <= 8; ++n) {
    // Each term is the last one times -x^2 / (2n(2n + 1)), so n = 1 divides by 6 and n = 2 by 20.
    term = -((term * x2) >> 30) / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

struct QuarterTable {
  // One entry more than 16384, so that the full quarter turn has its own: Sin reads it as 16384 -
  // r when r is 0.
  std::array<std::int32_t, 16385> v{};
  QuarterTable() {
    constexpr std::int64_t kHalfPiQ30 = 1686629713;  // pi/2 * 2^30
    for (int i = 0; i <= 16384; ++i) {
      const std::int64_t x = kHalfPiQ30 * i / 16384;
      v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((SinQ30(x) + (1 << 13)) >> 14);
    }
  }
};

const QuarterTable& Table() {
  static const QuarterTable table;
  return table;
}

}  // namespace

std::int32_t Sin(std::int32_t angle) {
  const std::int32_t a = angle & 0xFFFF;
  const auto& t = Table().v;
  // Angle 20480 gives q = 1 and r = 4096, so entry 12288; -1 wraps to 65535 and gives -t[1].
  const std::int32_t q = a >> 14, r = a & 0x3FFF;
  switch (q) {
    case 0: return t[static_cast<std::size_t>(r)];
    case 1: return t[static_cast<std::size_t>(16384 - r)];
    case 2: return -t[static_cast<std::size_t>(r)];
    default: return -t[static_cast<std::size_t>(16384 - r)];
  }
}

std::int32_t Cos(std::int32_t angle) { return Sin(angle + kTurn / 4); }

std::int32_t Atan2(std::int64_t y, std::int64_t x) {
  if (x == 0 && y == 0) return 0;
  // CORDIC in vectoring mode, angles of atan(2^-i) in 1/65536 turns.
  static constexpr std::int32_t kAtan[16] = {8192, 4836, 2555, 1297, 651, 326, 163, 81,
                                             41,   20,   10,   5,    3,   1,   1,   0};
  std::int32_t angle = 0;
  // Rotate into the right half-plane first.
  if (x < 0) {
    x = -x;
    y = -y;
    angle = kTurn / 2;
  }
  while (x > (std::int64_t{1} << 40) || y > (std::int64_t{1} << 40) || y < -(std::int64_t{1} << 40)) {
    x >>= 1;
    y >>= 1;
  }
  // Sixteen extra bits keep small vectors precise through the shifts; the limit of 2^40 above
  // leaves room for them.
  x <<= 16;
  y <<= 16;
  std::int32_t z = 0;
  for (int i = 0; i < 16; ++i) {
    const std::int64_t nx = y > 0 ? x + (y >> i) : x - (y >> i);
    const std::int64_t ny = y > 0 ? y - (x >> i) : y + (x >> i);
    z += y > 0 ? kAtan[i] : -kAtan[i];
    x = nx;
    y = ny;
  }
  return (angle + z) & 0xFFFF;
}

// Settles one binary digit of the root per step, from the top: for 10, bit starts at 4, r becomes
// 4 and then 3.
std::uint64_t Isqrt(std::uint64_t v) {
  std::uint64_t r = 0;
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t Rng::Below(std::uint32_t n) { return static_cast<std::uint32_t>((Next() >> 32) % n); }

std::int32_t Rng::Range(std::int32_t lo, std::int32_t hi) {
  return lo + static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(hi - lo + 1)));
}

namespace {
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^
                    seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h & 0xFFFF;
}
// Rounds down for b > 0: -3 over 8 gives -1, not 0, so the cells on both sides of zero have the
// same width.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

std::int32_t ValueNoise(std::int32_t x, std::int32_t y, std::int32_t cell, std::uint32_t seed) {
  const std::int32_t cx = FloorDiv(x, cell), cy = FloorDiv(y, cell);
  // The product is 32-bit, so cell must not exceed 32768. With cell 8, x = -3 lies 5 into cell -1
  // and gives fx = 40960.
  std::int64_t fx = (x - cx * cell) * 65536 / cell, fy = (y - cy * cell) * 65536 / cell;
  // Smoothstep weights.
  fx = fx * fx * (3 * 65536 - 2 * fx) >> 32;
  fy = fy * fy * (3 * 65536 - 2 * fy) >> 32;
  // Neighbouring cells hash the same corners, so the noise has no seam between them.
  const std::int64_t a = Hash(cx, cy, seed), b = Hash(cx + 1, cy, seed);
  const std::int64_t c = Hash(cx, cy + 1, seed), d = Hash(cx + 1, cy + 1, seed);
  const std::int64_t top = a + ((b - a) * fx >> 16), bottom = c + ((d - c) * fx >> 16);
  return static_cast<std::int32_t>(top + ((bottom - top) * fy >> 16));
}

}  // namespace assettool

// The runtime's roundings of reals and the exactly rounded quotient.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "platform/real.h"

namespace {

using pc::Real;

TEST(RealRounding, HalvesToEvenAwayFromZeroAndTruncation) {
  const struct {
    Real v;
    std::int32_t even, away, truncated;
  } cases[] = {
      {0.0, 0, 0, 0},          {0.5, 0, 1, 0},           {1.5, 2, 2, 1},         {2.5, 2, 3, 2},
      {-0.5, 0, -1, 0},        {-1.5, -2, -2, -1},       {-2.5, -2, -3, -2},     {2.4999, 2, 2, 2},
      {2.5001, 3, 3, 2},       {-2.5001, -3, -3, -2},    {127.5, 128, 128, 127}, {-32768.5, -32768, -32769, -32768},
      {151.5, 152, 152, 151},  {155.5, 156, 156, 155},   {1e9 + 0.5, 1000000000, 1000000001, 1000000000},
      {-44.50000938816485, -45, -45, -44}, {4.519946465617217, 5, 5, 4}, {4320000.0005, 4320000, 4320000, 4320000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::RoundHalfEven(c.v), c.even) << static_cast<double>(c.v);
    EXPECT_EQ(pc::RoundHalfAway(c.v), c.away) << static_cast<double>(c.v);
    EXPECT_EQ(pc::Truncate(c.v), c.truncated) << static_cast<double>(c.v);
  }
}

// The fast rounding gives what the FPU's round-to-nearest gives: nearbyint in the default mode,
// over quarter steps (every half among them) and values just beside the halves.
TEST(RealRounding, HalfEvenIsNearbyint) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  for (int q = -4000; q <= 4000; ++q) {
    const Real v = static_cast<Real>(q) / 4;
    for (const Real x : {v, std::nextafter(v, Real{-1e9}), std::nextafter(v, Real{1e9})})
      ASSERT_EQ(pc::RoundHalfEven(x), static_cast<std::int32_t>(std::nearbyint(x))) << static_cast<double>(x);
  }
}

TEST(RealRounding, QuotientRoundedExactly) {
  const struct {
    std::int64_t num, den, rounded;
  } cases[] = {
      {0, 200, 0},      {100, 200, 0},    {300, 200, 2},     {299, 200, 1},     {301, 200, 2},
      {-100, 200, 0},   {-300, 200, -2},  {-301, 200, -2},   {-299, 200, -1},   {-500, 200, -2},
      {154 * 128 - 320 * 1, 128, 152},    {153 * 128 + 320 * 1, 128, 156},  // the crawl's halves at k = 128
      {154 * 12 - 320 * 7, 12, -33},      {7, 1, 7},         {-7, 1, -7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc::RoundHalfEvenQuotient(c.num, c.den), c.rounded) << c.num << " / " << c.den;
  // Against the correctly rounded quotient wherever that is exact or far from a half.
  for (std::int64_t den = 1; den <= 320; den += 7)
    for (std::int64_t num = -2000; num <= 2000; num += 13)
      ASSERT_EQ(pc::RoundHalfEvenQuotient(num, den), static_cast<std::int64_t>(std::nearbyint(
                                                          static_cast<long double>(num) / static_cast<long double>(den))))
          << num << " / " << den;
}

}  // namespace

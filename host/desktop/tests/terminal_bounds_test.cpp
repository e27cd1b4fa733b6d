// The terminal pictures' bounds: bytes and conversion CPU a second on average, credit saved in
// a quiet time for a burst, and none of it carried into another display mode.
#include <gtest/gtest.h>

#include "host/desktop/terminal_bounds.h"

namespace host {
namespace {

using pc::DisplayMode;

// 1000 bytes a second, credit of up to 8 seconds' worth; CPU far from its bound.
PictureBudget Budget() { return PictureBudget(1000, 8, 2); }
constexpr double kShare = 0.5;

TEST(PictureBudget, PicturesKeepToTheAverageFromNone) {
  PictureBudget b = Budget();
  // The first picture has no credit: the next waits until its bytes are paid for, and so on
  // while pictures come as fast as they may: 1000 bytes a second.
  double t = 0, bytes = 0;
  for (int i = 0; i < 20; ++i) {
    const std::size_t size = i % 2 ? 250 : 600;
    const double wait = b.Spend(t, size, DisplayMode::Mode13h, 0, kShare);
    ASSERT_NEAR(wait, size / 1000.0, 1e-9) << i;
    t += wait, bytes += static_cast<double>(size);
  }
  EXPECT_NEAR(bytes / t, 1000, 1e-6);
  // After a pause, what it saved lets the next go at once.
  EXPECT_DOUBLE_EQ(b.Spend(t + 1, 700, DisplayMode::Mode13h, 0, kShare), 0);
  // Converting beyond the CPU's share waits too.
  EXPECT_NEAR(b.Spend(t + 11, 0, DisplayMode::Mode13h, 1.0 + 2 * kShare, kShare), 2.0, 1e-9);
}

TEST(PictureBudget, AQuietTimeSavesForABurstInItsModeOnly) {
  struct Case {
    const char* name;
    DisplayMode burst;  // the mode of the pictures after the quiet time
    double firstWait;   // after the burst's first picture
  };
  for (const Case& c : {Case{"a fade of the still", DisplayMode::Vesa101, 0},
                        Case{"another mode", DisplayMode::Mode13h, 0.4}}) {
    SCOPED_TRACE(c.name);
    PictureBudget b = Budget();
    // A still, then 20 seconds with nothing to send: credit for 8 seconds, no more.
    EXPECT_DOUBLE_EQ(b.Spend(0, 1000, DisplayMode::Vesa101, 0, kShare), 1.0);
    EXPECT_NEAR(b.Spend(20, 400, c.burst, 0, kShare), c.firstWait, 1e-9);
    if (c.firstWait > 0) continue;
    // The burst: 19 more pictures of 400 bytes at 100 a second take what was saved and what
    // came meanwhile; the 20th is the first to wait.
    double t = 20;
    for (int i = 0; i < 19; ++i) ASSERT_NEAR(b.Spend(t += 0.01, 400, c.burst, 0, kShare), 0, 1e-9) << i;
    EXPECT_GT(b.Spend(t += 0.01, 400, c.burst, 0, kShare), 0);
  }
  // What a picture took beyond the credit is still owed in the next mode.
  PictureBudget b = Budget();
  EXPECT_DOUBLE_EQ(b.Spend(0, 3000, DisplayMode::Vesa101, 0, kShare), 3.0);
  EXPECT_NEAR(b.Spend(1, 500, DisplayMode::Mode13h, 0, kShare), 2.5, 1e-9);
}

}  // namespace
}  // namespace host

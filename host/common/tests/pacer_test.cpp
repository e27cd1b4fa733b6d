#include "host/common/pacer.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

constexpr pc::Picos kMs = 1'000'000'000ULL;
// 400-line modes: 449 lines of 800 dots at 25.175 MHz.
constexpr pc::Picos kFrame70 = 14'268'000'000ULL;

// A wall clock that moves only when the pacer sleeps or the test says so.
struct FakeClock {
  WallClock::time_point now{std::chrono::seconds(1000)};
  std::vector<WallClock::time_point> sleeps;
  Pacer MakePacer() {
    return Pacer([this] { return now; },
                 [this](WallClock::time_point t) {
                   sleeps.push_back(t);
                   if (t > now) now = t;
                 });
  }
};

TEST(Pacer, WallFollowsVirtualTimeFromTheFirstFrame) {
  FakeClock clock;
  Pacer pacer = clock.MakePacer();
  const WallClock::time_point start = clock.now;
  const pc::Picos v0 = 5'000 * kMs;  // the first frame comes at any virtual time
  for (int i = 0; i < 10; ++i) {
    pacer.WaitFor(v0 + i * kFrame70);
    EXPECT_EQ(clock.now - start, ns(i * kFrame70 / 1000)) << i;
    pacer.RecordPresented(v0 + i * kFrame70);
    clock.now += 2ms;  // the emulation's own time for the next frame
  }
  const PacingStats s = pacer.Stats();
  EXPECT_EQ(s.presented, 10u);
  EXPECT_EQ(s.medianErrorMs, 0.0);
  EXPECT_EQ(s.worstErrorMs, 0.0);
}

TEST(Pacer, ErrorIsVirtualMinusWallWithMedianAndWorst) {
  FakeClock clock;
  Pacer pacer = clock.MakePacer();
  pacer.WaitFor(0);
  pacer.RecordPresented(0);                          // 0
  const std::int64_t lateUs[] = {100, 300, 200, 5000, 100};
  for (int i = 1; i <= 5; ++i) {
    pacer.WaitFor(i * kFrame70);
    clock.now += std::chrono::microseconds(lateUs[i - 1]);  // presented this late
    pacer.RecordPresented(i * kFrame70);
  }
  const PacingStats s = pacer.Stats();
  EXPECT_EQ(s.presented, 6u);
  // Errors -0, -0.1, -0.3, -0.2, -5, -0.1 ms: median of six is -0.15, worst -5.
  EXPECT_DOUBLE_EQ(s.medianErrorMs, -0.15);
  EXPECT_DOUBLE_EQ(s.worstErrorMs, -5.0);

  // A frame whose picture is already on the screen counts for pacing without being sent.
  pacer.WaitFor(6 * kFrame70);
  clock.now += 7ms;
  pacer.RecordUnchanged(6 * kFrame70);
  EXPECT_EQ(pacer.Stats().presented, 6u);
  EXPECT_EQ(pacer.Stats().unchanged, 1u);
  EXPECT_DOUBLE_EQ(pacer.Stats().worstErrorMs, -7.0);
}

TEST(Pacer, PauseStopsTheWallClockWithoutCatchUp) {
  FakeClock clock;
  Pacer pacer = clock.MakePacer();
  pacer.WaitFor(0);
  pacer.WaitFor(kFrame70);
  pacer.Pause();
  clock.now += 30s;
  pacer.Resume();
  const WallClock::time_point resumed = clock.now;
  // The next frame is due one frame after the last, counted from the resume, not at once.
  pacer.WaitFor(2 * kFrame70);
  EXPECT_EQ(clock.now - resumed, ns(kFrame70 / 1000));
  pacer.RecordPresented(2 * kFrame70);
  EXPECT_EQ(pacer.Stats().worstErrorMs, 0.0);
  EXPECT_EQ(pacer.Stats().resyncs, 0u);
}

TEST(Pacer, ResyncMakesAVirtualTimeDueNow) {
  FakeClock clock;
  Pacer pacer = clock.MakePacer();
  pacer.WaitFor(0);
  // Fast-forward ran 100 s of virtual time in 1 s of wall time.
  clock.now += 1s;
  pacer.Resync(100'000 * kMs);
  const WallClock::time_point t = clock.now;
  pacer.WaitFor(100'000 * kMs + kFrame70);
  EXPECT_EQ(clock.now - t, ns(kFrame70 / 1000));
}

TEST(Pacer, FallingFarBehindReanchorsInsteadOfRacing) {
  FakeClock clock;
  Pacer pacer = clock.MakePacer();
  pacer.WaitFor(0);
  // A slow stretch: the next frame arrives a second late.
  clock.now += 1s;
  EXPECT_EQ(pacer.Schedule(kFrame70), clock.now);
  EXPECT_EQ(pacer.Stats().resyncs, 1u);
  const WallClock::time_point t = clock.now;
  pacer.WaitFor(2 * kFrame70);
  EXPECT_EQ(clock.now - t, ns(kFrame70 / 1000));
  // A little late is not far behind: it is due in the past and presented at once.
  clock.now += 20ms;
  EXPECT_LT(pacer.Schedule(3 * kFrame70), clock.now);
  EXPECT_EQ(pacer.Stats().resyncs, 1u);
}

// 70.086 Hz frames on a 60 Hz display without blocking presents: exactly the refreshes' worth
// are shown, the newest due frame at each, and never two drops in a row.
TEST(RefreshModel, SeventyOnSixtyShowsTheNewestFrameAtEachRefresh) {
  RefreshModel model(60.0);
  const WallClock::time_point t0{std::chrono::seconds(10)};
  const auto frame = ns(kFrame70 / 1000);
  int presented = 0, consecutiveDrops = 0, maxConsecutive = 0;
  std::vector<WallClock::time_point> shownAt;
  const int frames = 701;  // ten seconds
  for (int i = 0; i < frames; ++i) {
    const WallClock::time_point due = t0 + i * frame;
    if (model.ShouldPresent(due, frame, due, 1ms)) {
      ++presented;
      consecutiveDrops = 0;
      shownAt.push_back(model.NextRefresh(due));
      model.Presented(due, due + 50us);
    } else {
      maxConsecutive = std::max(maxConsecutive, ++consecutiveDrops);
    }
  }
  // 10.0 s at 60 Hz: 600 or 601 refreshes, each showing one distinct frame.
  EXPECT_GE(presented, 599);
  EXPECT_LE(presented, 601);
  EXPECT_EQ(maxConsecutive, 1);
  for (std::size_t i = 1; i < shownAt.size(); ++i) ASSERT_GT(shownAt[i], shownAt[i - 1]);
}

TEST(RefreshModel, SlowerOrEqualFramesAreAllShown) {
  struct Case {
    double hz;
    pc::Picos frame;
  };
  const Case cases[] = {{60.0, 16'683'000'000ULL},   // VESA 59.94 Hz on 60 Hz
                        {144.0, kFrame70},           // 70 Hz on 144 Hz
                        {75.0, kFrame70}};
  for (const Case& c : cases) {
    RefreshModel model(c.hz);
    const WallClock::time_point t0{std::chrono::seconds(10)};
    const auto frame = ns(c.frame / 1000);
    for (int i = 0; i < 300; ++i) {
      const WallClock::time_point due = t0 + i * frame;
      ASSERT_TRUE(model.ShouldPresent(due, frame, due, 1ms)) << c.hz << " Hz, frame " << i;
      model.Presented(due, due);
    }
  }
}

TEST(RefreshModel, BlockingPresentsSetTheRefreshPhase) {
  RefreshModel model(60.0);
  const WallClock::time_point t{std::chrono::seconds(10)};
  model.Presented(t, t + 1ms);        // first present: grid at t+1ms
  model.Presented(t + 5ms, t + 12ms);  // waited 7 ms for the display: a refresh at t+12ms
  EXPECT_EQ(model.NextRefresh(t + 13ms), t + 12ms + model.Period());
  model.Presented(t + 20ms, t + 20ms + 100us);  // did not wait: grid unchanged
  EXPECT_EQ(model.NextRefresh(t + 27ms), t + 12ms + model.Period());
  EXPECT_EQ(model.NextRefresh(t + 29ms), t + 12ms + 2 * model.Period());
}

TEST(RefreshModel, PresentsThatAreSlowButDoNotWaitLeaveTheGridAlone) {
  // Software GL: every present costs 6 ms of work, none waits for a refresh.
  RefreshModel model(60.0);
  const WallClock::time_point t{std::chrono::seconds(10)};
  model.Presented(t, t + 6ms);  // anchors at t+6ms
  for (int i = 1; i < 20; ++i) {
    const WallClock::time_point s = t + i * 14ms;
    model.Presented(s, s + 6ms + std::chrono::microseconds(i % 3 * 300));
  }
  EXPECT_EQ(model.NextRefresh(t + 7ms), t + 6ms + model.Period());
}

TEST(RefreshModel, WithoutVsyncNoPresentMovesTheGrid) {
  RefreshModel model(60.0);
  model.SetVsync(false);
  const WallClock::time_point t{std::chrono::seconds(10)};
  model.Presented(t, t + 1ms);
  model.Presented(t + 5ms, t + 12ms);  // slow, but no refresh to wait for
  EXPECT_EQ(model.NextRefresh(t + 2ms), t + 1ms + model.Period());
}

TEST(RefreshModel, ASlowEmulationStillGetsItsFramesShown) {
  // The emulation needs 20 ms of wall time per 14.3 ms frame: frames are late, and each one is
  // shown since no newer frame can be ready before the refresh.
  RefreshModel model(60.0);
  const auto frame = ns(kFrame70 / 1000);
  WallClock::time_point now{std::chrono::seconds(10)};
  const WallClock::time_point t0 = now;
  int presented = 0;
  for (int i = 0; i < 50; ++i) {
    const WallClock::time_point due = t0 + i * frame;
    if (model.ShouldPresent(due, frame, now, 20ms)) {
      ++presented;
      model.Presented(now, now);
    }
    now += 20ms;
  }
  EXPECT_EQ(presented, 50);
}

TEST(RefreshModel, FastForwardShowsAtMostOneFramePerRefresh) {
  RefreshModel model(60.0);
  WallClock::time_point now{std::chrono::seconds(10)};
  int shown = 0;
  for (int i = 0; i < 1000; ++i) {  // a frame every millisecond for one second
    if (model.FastForwardDue(now)) {
      ++shown;
      model.Presented(now, now);
    }
    now += 1ms;
  }
  EXPECT_GE(shown, 55);
  EXPECT_LE(shown, 61);
}

}  // namespace
}  // namespace host

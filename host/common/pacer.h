// Real-time pacing: the wall clock follows the emulated PC's virtual clock.
//
// The first frame anchors virtual time to the wall clock; every later frame is due at
// anchor + (its virtual time - the anchor's virtual time). Pauses shift the anchor by the time
// they last, fast-forward re-anchors when it ends, and a run that falls far behind (a host too
// slow for a stretch) re-anchors instead of racing to catch up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/frame.h"

namespace host {

using WallClock = std::chrono::steady_clock;

struct PacingStats {
  std::uint64_t presented = 0;   // frames handed to the display
  std::uint64_t unchanged = 0;   // frames the display already showed (same picture): not resent
  std::uint64_t dropped = 0;     // frames not shown (refresh mapping, fast-forward, minimised)
  std::uint64_t resyncs = 0;     // re-anchorings after falling more than kMaxLag behind
  double medianErrorMs = 0;      // virtual minus wall time at each presented frame
  double worstErrorMs = 0;       // the error of largest magnitude, with its sign
};

class Pacer {
 public:
  using NowFn = std::function<WallClock::time_point()>;
  using SleepFn = std::function<void(WallClock::time_point)>;
  static constexpr std::chrono::milliseconds kMaxLag{250};

  // The clock functions are for tests; by default the steady clock and sleep_until.
  explicit Pacer(NowFn now = {}, SleepFn sleep = {});

  WallClock::time_point Now() const { return now_(); }
  void SleepUntil(WallClock::time_point t) const { sleep_(t); }

  // Wall time at which virtual time v is due. The first call anchors; a frame found more than
  // kMaxLag late re-anchors on it (counted in resyncs) so it is due now.
  WallClock::time_point Schedule(pc::Picos v);
  // Sleeps until v is due (Schedule, then sleep).
  void WaitFor(pc::Picos v);
  // A frame of virtual time v is being presented now: records virtual minus wall time.
  void RecordPresented(pc::Picos v);
  // A frame of virtual time v is on the screen now because the screen already shows its picture.
  void RecordUnchanged(pc::Picos v);
  void RecordDropped() { ++dropped_; }

  // The wall clock stops between Pause and Resume: frames after it are due later by that long.
  void Pause();
  void Resume();
  bool Paused() const { return paused_; }
  // Virtual time v is due now (after fast-forward: no catching up, no waiting for lost time).
  void Resync(pc::Picos v);

  PacingStats Stats() const;
  const std::vector<std::int64_t>& ErrorsNs() const { return errorsNs_; }

 private:
  NowFn now_;
  SleepFn sleep_;
  bool anchored_ = false;
  WallClock::time_point wallOrigin_{};
  pc::Picos virtualOrigin_ = 0;
  bool paused_ = false;
  WallClock::time_point pausedAt_{};
  std::vector<std::int64_t> errorsNs_;
  std::uint64_t dropped_ = 0;
  std::uint64_t unchanged_ = 0;
  std::uint64_t resyncs_ = 0;
};

// Which frames reach the screen when the display refreshes at its own rate: at each refresh the
// newest due frame is shown, so a 70 Hz picture on a 60 Hz display drops one frame in seven and
// nothing more. The refresh grid is taken from presents that block on vsync (that take longer
// than the quickest recent present by kBlocked or more, so a present that is merely slow, as
// with software GL, does not count); without them the grid stays where the first present put
// it, which models a display of that rate.
class RefreshModel {
 public:
  static constexpr std::chrono::milliseconds kBlocked{2};
  explicit RefreshModel(double refreshHz);

  // Should the frame due at `due` be presented at `now`? No when the next frame (due one frame
  // duration later, or not before `now + productionTime` if the emulation is slower than that)
  // will be ready before the refresh that would show this one.
  bool ShouldPresent(WallClock::time_point due, WallClock::duration frameDuration,
                     WallClock::time_point now, WallClock::duration productionTime) const;
  // While fast-forwarding: at most one present per refresh period of wall time.
  bool FastForwardDue(WallClock::time_point now) const;
  // A present was submitted at `submitted` and returned at `returned`.
  void Presented(WallClock::time_point submitted, WallClock::time_point returned);
  // Whether presents wait for the display's refresh. Without vsync the grid never moves after
  // the first present: present times then say nothing about the refresh.
  void SetVsync(bool on) { vsync_ = on; }
  bool Vsync() const { return vsync_; }

  // The first refresh at or after t (t itself when no present has been seen yet).
  WallClock::time_point NextRefresh(WallClock::time_point t) const;
  WallClock::duration Period() const { return period_; }

 private:
  WallClock::duration period_;
  bool anchored_ = false;
  bool vsync_ = true;
  WallClock::time_point anchor_{};
  WallClock::time_point lastPresent_{};
  static constexpr int kHistory = 32;
  WallClock::duration durations_[kHistory]{};
  int durationCount_ = 0;
};

}  // namespace host

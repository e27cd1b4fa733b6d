/*
 * Maps virtual time onto the wall clock and decides which frames are worth presenting on a display
 * with its own refresh rate. Pacer keeps one anchor, a pair of wall and virtual origins, which
 * Schedule, Resume and Resync move and from which due times and errors are computed. RefreshModel
 * keeps a separate grid of refresh times, set by the first Presented call and moved by later ones
 * that blocked.
 */
#include "host/common/pacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace host {
namespace {
std::int64_t PicosToNs(pc::Picos p) { return static_cast<std::int64_t>(p / 1000); }
}  // namespace

Pacer::Pacer(NowFn now, SleepFn sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {
  if (!now_) now_ = [] { return WallClock::now(); };
  if (!sleep_) sleep_ = [](WallClock::time_point t) { std::this_thread::sleep_until(t); };
}

WallClock::time_point Pacer::Schedule(pc::Picos v) {
  const WallClock::time_point now = now_();
  if (!anchored_ || v < virtualOrigin_) {
    // First frame, or a clock that went back (a new machine): anchor on it.
    anchored_ = true;
    wallOrigin_ = now;
    virtualOrigin_ = v;
    return now;
  }
  const WallClock::time_point due =
      wallOrigin_ + std::chrono::nanoseconds(PicosToNs(v - virtualOrigin_));
  // A frame exactly 250 ms late keeps the old anchor. Beyond that the lost time is written off and
  // this frame becomes the origin, so later ones keep their normal spacing.
  if (now - due > kMaxLag) {
    ++resyncs_;
    wallOrigin_ = now;
    virtualOrigin_ = v;
    return now;
  }
  return due;
}

void Pacer::WaitFor(pc::Picos v) {
  const WallClock::time_point due = Schedule(v);
  if (now_() < due) sleep_(due);
}

void Pacer::RecordPresented(pc::Picos v) {
  if (!anchored_) Schedule(v);
  // During a pause the wall origin has not been shifted yet, so the error is measured at the
  // moment the pause began.
  const WallClock::time_point now = paused_ ? pausedAt_ : now_();
  const std::int64_t virtualNs = PicosToNs(v - std::min(v, virtualOrigin_));
  const std::int64_t wallNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - wallOrigin_).count();
  // Negative means late: virtual 100 ms shown at wall 103 ms records -3 ms.
  errorsNs_.push_back(virtualNs - wallNs);
}

void Pacer::RecordUnchanged(pc::Picos v) {
  RecordPresented(v);
  ++unchanged_;
}

void Pacer::Pause() {
  if (paused_) return;
  paused_ = true;
  pausedAt_ = now_();
}

void Pacer::Resume() {
  if (!paused_) return;
  paused_ = false;
  if (anchored_) wallOrigin_ += now_() - pausedAt_;
}

void Pacer::Resync(pc::Picos v) {
  anchored_ = true;
  wallOrigin_ = paused_ ? pausedAt_ : now_();
  virtualOrigin_ = v;
}

PacingStats Pacer::Stats() const {
  PacingStats s;
  // RecordUnchanged also adds an error entry, so those frames are taken out here.
  s.presented = errorsNs_.size() - unchanged_;
  s.unchanged = unchanged_;
  s.dropped = dropped_;
  s.resyncs = resyncs_;
  if (errorsNs_.empty()) return s;
  std::vector<std::int64_t> sorted = errorsNs_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 ? static_cast<double>(sorted[n / 2])
                              : (static_cast<double>(sorted[n / 2 - 1]) + sorted[n / 2]) / 2.0;
  s.medianErrorMs = median / 1e6;
  // In sorted order the largest magnitude sits at one end; a tie goes to the front.
  const std::int64_t worst =
      std::llabs(sorted.front()) >= std::llabs(sorted.back()) ? sorted.front() : sorted.back();
  s.worstErrorMs = static_cast<double>(worst) / 1e6;
  return s;
}

RefreshModel::RefreshModel(double refreshHz)
    : period_(std::chrono::duration_cast<WallClock::duration>(
          std::chrono::duration<double>(1.0 / (refreshHz > 0 ? refreshHz : 60.0)))) {}

WallClock::time_point RefreshModel::NextRefresh(WallClock::time_point t) const {
  if (!anchored_) return t;
  if (t <= anchor_) return anchor_;
  // Rounds up to a whole period: with a period of 10 ticks, 21 after the anchor gives 30 / 10 = 3,
  // while 20 gives 29 / 10 = 2.
  const auto periods = (t - anchor_ + period_ - WallClock::duration(1)) / period_;
  return anchor_ + periods * period_;
}

bool RefreshModel::ShouldPresent(WallClock::time_point due, WallClock::duration frameDuration,
                                 WallClock::time_point now,
                                 WallClock::duration productionTime) const {
  if (!anchored_) return true;
  const WallClock::time_point shownAt = NextRefresh(std::max(due, now));
  // With refreshes at 0 and 16 ms and 14 ms frames, one due at 1 is skipped because the next is
  // ready at 15; one due at 3 is shown, its successor coming at 17.
  const WallClock::time_point nextReady = std::max(due + frameDuration, now + productionTime);
  return nextReady >= shownAt;
}

bool RefreshModel::FastForwardDue(WallClock::time_point now) const {
  return !anchored_ || now - lastPresent_ >= period_;
}

void RefreshModel::Presented(WallClock::time_point submitted, WallClock::time_point returned) {
  lastPresent_ = returned;
  const WallClock::duration took = returned - submitted;
  durations_[durationCount_ % kHistory] = took;
  ++durationCount_;
  const int n = std::min(durationCount_, kHistory);
  const WallClock::duration quickest = *std::min_element(durations_, durations_ + n);
  if (!anchored_ || (vsync_ && took - quickest >= kBlocked)) {
    // A present that waited for the display returned at a refresh.
    anchored_ = true;
    anchor_ = returned;
  }
}

}  // namespace host

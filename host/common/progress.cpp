/*
 * Keeps a run's status on one redrawn terminal line or in occasional plain lines. Update stores
 * the newest time and frame count and calls Draw when the interval has passed, the scene has
 * changed or the bar is off the screen. Draw adds a sample to a sliding window, and StatusText
 * takes the rates from the window's two ends. Finish replaces the window with the baseline and a
 * last sample, so the same code then gives whole-run averages.
 */
#include "host/common/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host {

namespace {

constexpr double kBarInterval = 0.1;     // seconds between redraws of the bar
constexpr double kLineInterval = 10.0;   // seconds between plain lines
constexpr double kRateWindow = 3.0;      // seconds of history for the rates

std::string FormatClock(double seconds) {
  // Written as a negation so that NaN is caught too. The limit is 99:59:59.
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  // Rounding before the split makes 59.6 seconds 1:00 and not 0:60.
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, pc::Picos showLength, Style style, Clock clock)
    : out_(out), showLength_(showLength), style_(style), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  // A null stream must not reach fileno; the next line turns it into Off whatever style was asked
  // for.
  if (style_ == Style::Auto) style_ = out_ && isatty(fileno(out_)) ? Style::Bar : Style::Lines;
  if (!out_) style_ = Style::Off;
}

ProgressBar::~ProgressBar() {
  // Moves later output off the bar's line. After Finish or Clear drawn_ is false and no newline is
  // added.
  if (style_ == Style::Bar && drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

int ProgressBar::Columns() const {
  winsize ws{};
  // The query fails when a Bar was requested on something other than a terminal; 80 columns are
  // assumed then.
  if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void ProgressBar::SetScene(const std::string& name) {
  if (name == scene_) return;
  scene_ = name;
  sceneChanged_ = true;
}

void ProgressBar::Update(pc::Picos virtualTime, std::uint64_t frames) {
  if (style_ == Style::Off || finished_) return;
  time_ = virtualTime;
  frames_ = frames;
  const double now = clock_();
  if (samples_.empty()) {
    baseline_ = {now, virtualTime, frames};
    samples_.push_back(baseline_);
  }
  const double interval = style_ == Style::Bar ? kBarInterval : kLineInterval;
  // lastDraw_ starts at -1e300, so the first Update draws in either style.
  if (!sceneChanged_ && now - lastDraw_ < interval && (style_ != Style::Bar || drawn_)) return;
  Draw(now);
}

void ProgressBar::Draw(double now) {
  // The loop drops the oldest sample while the next one is at least 3 seconds old: from samples at
  // 0, 1, 2 and 4, with now at 4, it keeps 1, 2 and 4. Two always stay, so plain lines ten seconds
  // apart still have a rate.
  samples_.push_back({now, time_, frames_});
  while (samples_.size() > 2 && now - samples_[1].wall >= kRateWindow) samples_.pop_front();
  lastDraw_ = now;
  sceneChanged_ = false;
  if (style_ == Style::Bar) {
    // Leaving the last column free keeps the terminal from wrapping. The erase comes after the
    // text to remove the tail of a longer earlier line.
    std::fprintf(out_, "\r%s\x1b[K", StatusText(Columns() - 1).c_str());
    drawn_ = true;
  } else {
    std::fprintf(out_, "progress: %s\n", StatusText(0).c_str());
  }
  std::fflush(out_);
}

void ProgressBar::Clear() {
  if (style_ == Style::Bar && drawn_) {
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

std::string ProgressBar::StatusText(int columns) const {
  const bool bar = columns > 0;
  // Rates over the window: from the oldest kept sample to the newest.
  const Sample none{0, 0, 0};
  const Sample& a = samples_.empty() ? none : samples_.front();
  const Sample& b = samples_.empty() ? none : samples_.back();
  const double span = b.wall - a.wall;
  // Without progress in both wall time and frames the rates show as dashes, and the division by
  // span is not reached.
  const bool haveRate = span > 0 && b.frames > a.frames;
  const double fps = haveRate ? static_cast<double>(b.frames - a.frames) / span : 0;
  const double speed =
      haveRate ? static_cast<double>(b.time - a.time) / static_cast<double>(pc::kPicosPerSecond) / span
               : 0;

  char buf[64];
  std::string fpsText = haveRate ? (std::snprintf(buf, sizeof buf, "%.0f fps", fps), buf) : "-- fps";
  std::string speedText;
  if (haveRate) {
    std::snprintf(buf, sizeof buf, bar ? "%.1fx" : "%.1fx real time", speed);
    speedText = buf;
  }
  const double seconds = static_cast<double>(time_) / static_cast<double>(pc::kPicosPerSecond);

  std::string percentText, leftText;
  double fraction = 0;
  if (showLength_ > 0) {
    fraction = static_cast<double>(time_) / static_cast<double>(showLength_);
    // The length is an estimate: until Finish the run is never shown as complete.
    if (!finished_) fraction = std::min(fraction, 0.99);
    fraction = std::min(fraction, 1.0);
    std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(fraction * 100));
    percentText = buf;
    if (finished_) {
      leftText = "done in " + FormatClock(b.wall - baseline_.wall);
    } else if (haveRate && speed > 0) {
      // A show that outlasts its estimate has 0 left. Otherwise 120 virtual seconds at 3.0x become
      // 0:40.
      const double left = time_ < showLength_ ? static_cast<double>(showLength_ - time_) /
                                                    static_cast<double>(pc::kPicosPerSecond)
                                              : 0;
      leftText = FormatClock(left / speed) + " left";
    } else {
      leftText = "--:-- left";
    }
  } else {
    leftText = FormatClock(seconds) + " shown";
    if (finished_) leftText += ", done in " + FormatClock(b.wall - baseline_.wall);
  }
  const std::string scene = scene_.empty() ? "-" : scene_;

  if (!bar) {
    std::string s = scene;
    if (!percentText.empty()) s += " " + percentText;
    s += ", " + fpsText;
    if (!speedText.empty()) s += ", " + speedText;
    s += ", " + leftText;
    return s;
  }
  std::string tail = "  ";
  if (!percentText.empty()) tail += percentText + "  ";
  tail += fpsText;
  if (!speedText.empty()) tail += "  " + speedText;
  tail += "  " + leftText;
  std::string head = scene + "  ";
  // The 2 is for the brackets. With 79 columns, a head of 4 and a tail of 31, room is 42, capped
  // to 40 cells; at 42% int(16.8) = 16 are filled.
  const int room = columns - static_cast<int>(head.size() + tail.size()) - 2;
  std::string s = head;
  if (showLength_ > 0 && room >= 10) {
    const int cells = std::min(room, 40);
    const int full = static_cast<int>(fraction * cells);
    s += "[" + std::string(static_cast<std::size_t>(full), '#') +
         std::string(static_cast<std::size_t>(cells - full), '.') + "]";
  }
  s += tail;
  // A wrapped line could not be redrawn, since the carriage return goes back only to the start of
  // its last row.
  if (static_cast<int>(s.size()) > columns) s.resize(static_cast<std::size_t>(columns));
  return s;
}

void ProgressBar::Finish() {
  if (style_ == Style::Off || finished_) return;
  // Averages of the whole run.
  const double now = clock_();
  // With no Update before, both samples get the same time, so no rate is shown and the total is
  // 0:00.
  if (samples_.empty()) baseline_ = {now, time_, frames_};
  samples_.clear();
  samples_.push_back(baseline_);
  samples_.push_back({now, time_, frames_});
  // Set before StatusText runs, which then lifts the 99% cap and gives the elapsed time. The
  // percentage still follows the estimate: ending at 90 of 100 seconds prints 90%.
  finished_ = true;
  if (style_ == Style::Bar) {
    std::fprintf(out_, "\r%s\x1b[K\n", StatusText(Columns() - 1).c_str());
    drawn_ = false;
  } else {
    std::fprintf(out_, "progress: %s\n", StatusText(0).c_str());
  }
  std::fflush(out_);
}

}  // namespace host

// The status line of a headless run: scene, how far through the show, frames per second, speed
// against real time and the time left.
//
// On a terminal it is one line redrawn in place at most ten times a second:
//   S3  [##########..........]  42%  212 fps  3.0x  1:23 left
// Elsewhere (a log file, a pipe) it writes a plain line when a scene starts and every ten seconds:
//   progress: S3 42%, 212 fps, 3.0x real time, 1:23 left
// Rates are measured over the last few seconds of wall time, averages from the first Update. Without a known show length the
// percentage and the time left are replaced by the virtual time reached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "platform/frame.h"

namespace host {

class ProgressBar {
 public:
  enum class Style {
    Auto,   // Bar when the stream is a terminal, else Lines
    Bar,
    Lines,
    Off,
  };
  using Clock = std::function<double()>;  // wall seconds, monotonic

  // showLength: the expected virtual length of the show (0 if unknown). clock: for tests.
  ProgressBar(std::FILE* out, pc::Picos showLength, Style style = Style::Auto, Clock clock = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  Style style() const { return style_; }

  void SetScene(const std::string& name);
  // Call for every frame: cheap unless it is time to redraw.
  void Update(pc::Picos virtualTime, std::uint64_t frames);
  // Takes the bar off the terminal line so other text can be written; the next Update redraws.
  void Clear();
  // The final line: totals and averages of the whole run. Later calls do nothing.
  void Finish();

  // The text of the status as it stands (without line control), for the given width.
  std::string StatusText(int columns) const;

 private:
  struct Sample {
    double wall;
    pc::Picos time;
    std::uint64_t frames;
  };
  void Draw(double now);
  int Columns() const;

  std::FILE* out_;
  pc::Picos showLength_;
  Style style_;
  Clock clock_;
  std::string scene_;
  bool sceneChanged_ = false;
  bool drawn_ = false;
  bool finished_ = false;
  Sample baseline_{0, 0, 0};  // the first Update
  double lastDraw_ = -1e300;
  pc::Picos time_ = 0;
  std::uint64_t frames_ = 0;
  std::deque<Sample> samples_;
};

}  // namespace host

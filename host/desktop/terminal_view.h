// The show's pictures in the terminal, in the best form the terminal speaks (asked of the
// terminal at start, else read from the environment): kitty or iTerm2 images (compressed PNG
// at the native raster, which the terminal scales to the cells), sixels (the frame's own
// palette, scaled to the cells' pixels), or mosaics of block symbols in truecolour, 256 or 16
// colours. The picture keeps the monitor's 4:3 shape within the cell grid, follows the
// terminal's size, and has a status line under it. A writer thread of its own converts and
// writes, taking the newest frame whenever the terminal has taken the last one: a slow terminal
// drops frames and never holds up the show. What it writes is bounded per second of wall time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/common/options.h"
#include "host/common/outputs.h"
#include "host/desktop/terminal_layout.h"
#include "platform/frame.h"

namespace host {

struct TerminalViewStats {
  std::uint64_t offered = 0;    // graphics frames handed to the view
  std::uint64_t drawn = 0;      // pictures written
  std::uint64_t unchanged = 0;  // frames that showed what the terminal already had: not sent
  std::uint64_t dropped = 0;    // frames replaced by a newer one before the writer took them
  std::uint64_t bytes = 0;      // bytes written to the terminal
};

class TerminalView {
 public:
  // Most bytes a second of wall time, and the CPU a second of wall time that the whole program
  // may take: the pictures get what the PC's emulation leaves of it (measured as it goes), but
  // never less than kMinCpuShare. Both are averages, kept as credit that grows with time (from
  // none at the start): after a quiet time up to kBurstSeconds' worth of bytes (and
  // kCpuBurstSeconds' of CPU) may go at once, as every step of a fade does; after a picture
  // that takes more than there is, the writer waits until the average holds again. The bytes
  // saved in one display mode are not spent in the next: its pictures start from none.
  static constexpr double kBytesPerSecond = 1'200'000;
  // Mosaics are text the terminal lays out cell by cell: fewer bytes a second of them.
  static constexpr double kMosaicBytesPerSecond = 1'000'000;
  static constexpr double kCpuPerSecond = 0.14;
  static constexpr double kMinCpuShare = 0.02;
  static constexpr double kBurstSeconds = 8.0;
  static constexpr double kCpuBurstSeconds = 2.0;
  // How long the terminal's answers to the queries at start are waited for.
  static constexpr std::chrono::milliseconds kAnswerTimeout{300};

  // A view on terminal fd, or nullptr (with the reason) when fd is not a terminal, `want` is
  // None, or the terminal cannot be used. The terminal is asked what it speaks (its answers
  // never reach the keyboard); `env` (KEY=VALUE) is what libchafa's database of terminals
  // reads where it does not answer. Auto picks kitty, iTerm2, sixels, then symbols.
  static std::unique_ptr<TerminalView> Open(int fd, TerminalGraphics want,
                                            const std::vector<std::string>& env, std::string* why);
  ~TerminalView();
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // The kind of picture chosen: "kitty", "iterm", "sixels", "symbols (truecolour)", ...
  const std::string& Describe() const { return describe_; }

  // A frame of a graphics mode: the newest one is drawn when the writer is free (never waits).
  void Present(const pc::Frame& f);
  void SetStatus(const TerminalStatus& s);
  // Text mode again: the pictures' screen comes down (waits for the writer) and the terminal
  // is the text console's, as before the first picture.
  void LeaveScreen();
  bool OnScreen() const;

  TerminalViewStats Stats() const;

 private:
  struct Impl;
  explicit TerminalView(std::unique_ptr<Impl> impl);
  void Loop();

  std::unique_ptr<Impl> impl_;
  std::string describe_;
  std::thread writer_;
};

}  // namespace host

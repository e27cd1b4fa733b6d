// The terminal side of the PC: the keys of a terminal on standard input delivered to its
// keyboard, and the screen its pictures are drawn on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/bioskey.h"
#include "platform/frame.h"

namespace host {

// Turns the bytes a terminal sends into BIOS keys: printable ASCII, Enter (CR or LF), Tab,
// Backspace (DEL or BS), Ctrl+letter, ESC sequences of xterm, VT220 and the Linux console for
// arrows, the cursor block and F1..F12, ESC+key as Alt+key. A lone ESC is the Esc key once no
// further byte has followed it within kEscTimeout. Bytes of other characters (UTF-8) are skipped,
// and so are the terminal's answers to queries (device attributes, reports, strings).
class TerminalKeyParser {
 public:
  static constexpr std::chrono::milliseconds kEscTimeout{40};
  using Clock = std::chrono::steady_clock;

  void Feed(std::string_view bytes, Clock::time_point now);
  // Keys complete at `now`, in order.
  std::vector<pc::KeyCode> Take(Clock::time_point now);

 private:
  // Parses one key from the front of pending_; returns bytes used, 0 when more are needed.
  std::size_t ParseOne(bool flush, std::vector<pc::KeyCode>* out) const;
  std::string pending_;
  Clock::time_point lastByte_{};
};

// Standard input in raw mode for as long as the guard lives: keys arrive one by one without
// echo; Ctrl+C and Ctrl+Z keep their signals. The saved mode comes back on destruction, at
// exit(), and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and fatal signals (restore, then the signal's
// default action); Ctrl+Z restores for the shell and re-enters raw mode on resume.
// One guard at a time; a second, or one on a non-terminal, is inactive. The picture screen
// (below) is put back by the same handlers, before the mode.
class RawTerminal {
 public:
  explicit RawTerminal(int fd = 0);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool Active() const { return active_; }
  // Reads whatever the terminal has sent, without waiting, and returns the complete keys.
  // End of input (terminal closed) is reported by Closed().
  std::vector<pc::KeyCode> ReadKeys();
  bool Closed() const { return closed_; }

  // Puts the saved mode back now (async-signal-safe; idempotent).
  static void Restore();
  // A guard is active (the terminal is in raw mode).
  static bool Engaged();
  // Bytes typed before the keyboard was read (taken in with the terminal's answers to the
  // queries at start): the keyboard gets them first.
  static void TypedBefore(std::string_view bytes);

 private:
  int fd_;
  bool active_ = false;
  bool closed_ = false;
  TerminalKeyParser parser_;
};

// The screen the pictures are drawn on (the terminal's alternate screen, cursor hidden), as the
// signal handlers see it. While it is up, every way out writes its leave sequence first: the
// end of the run, exit(), SIGINT, SIGTERM, SIGHUP, SIGQUIT and fatal signals; Ctrl+Z leaves it
// for the shell and comes back to it on resume, asking for a whole new picture. Output to the
// screen goes through BeginWrite/EndWrite so that a handler never cuts into a write: it waits
// for the write under way, and writes after it are refused until the screen is back.
// One at a time; Acquire with a second is refused.
class PictureScreen {
 public:
  // Takes the screen's sequences (at most 255 bytes each) and installs the handlers.
  static bool Acquire(int fd, std::string_view enter, std::string_view leave);
  static void Release();  // leaves the screen if it is up, removes the handlers

  // The alternate screen goes up / comes down now (writes the sequence).
  static bool Enter();
  static void Leave();
  static bool Up();

  // A write of the pictures may go ahead (false: a handler has the terminal; drop it).
  static bool BeginWrite();
  static void EndWrite();
  // The terminal changed size (SIGWINCH) or came back from Ctrl+Z since the last call.
  static bool TakeResized();
  static bool TakeRedraw();
};

}  // namespace host

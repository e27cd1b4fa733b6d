// The PC's text console mirrored to standard output as UTF-8.
#pragma once

#include <string_view>

namespace host {

// Console output of the emulated PC (code page 437) written to a file descriptor as UTF-8,
// each call written out at once. A write error (a closed pipe) silences the mirror.
class ConsoleMirror {
 public:
  explicit ConsoleMirror(int fd = 1);
  void Write(std::string_view cp437);
  // The console was cleared: on a terminal, clear it too and home the cursor.
  void Clear();
  bool Ok() const { return ok_; }

 private:
  void WriteAll(std::string_view bytes);
  int fd_;
  bool isTerminal_;
  bool ok_ = true;
};

}  // namespace host

/*
 * Converts console text from code page 437 to UTF-8 and writes it to a descriptor until an error
 * other than an interrupt or a full pipe sets ok_ to false for good.
 */
#include "host/common/console_mirror.h"

#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"

namespace host {

ConsoleMirror::ConsoleMirror(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {}

void ConsoleMirror::WriteAll(std::string_view bytes) {
  while (ok_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor that is full: wait until it takes more.
        usleep(1000);
        continue;
      }
      ok_ = false;
      return;
    }
    // write may take only part of the bytes, so the loop offers the rest again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ConsoleMirror::Write(std::string_view cp437) {
  if (cp437.empty()) return;
  WriteAll(pc::Cp437ToUtf8(cp437));
}

void ConsoleMirror::Clear() {
  if (isTerminal_) WriteAll("\x1b[H\x1b[2J");
}

}  // namespace host

/*
 * Reads a whole regular file into memory, and replaces a file by filling a temporary one in the
 * same directory and renaming it over the target. A failed read or write comes out as a ToolError
 * that starts with the path, often followed by the system's reason.
 */
#include "tools/assets/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace assettool {

namespace {
std::string Why() { return std::strerror(errno); }
}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw ToolError(path + ": cannot open: " + Why());
  struct stat st {};
  // Opening a directory for reading can succeed, so the type is checked, and on the open
  // descriptor, so that the file tested is the one read.
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    throw ToolError(path + ": not a regular file");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    bytes.insert(bytes.end(), buffer, buffer + n);
    // A short count means end of file or an error; ferror tells them apart below.
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw ToolError(path + ": read error");
  return bytes;
}

void WriteFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw ToolError(path + ": cannot create a temporary file beside it: " + Why());
  auto fail = [&](const std::string& what) {
    // Saved first, since close and unlink may overwrite errno.
    const std::string why = Why();
    ::close(fd);
    ::unlink(tmp.c_str());
    throw ToolError(path + ": " + what + ": " + why);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write failed");
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file 0600; give it the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) fail("cannot set the file mode");
  if (::fsync(fd) != 0) fail("flush failed");
  // Not through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::string why = Why();
    ::unlink(tmp.c_str());
    throw ToolError(path + ": close failed: " + why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = Why();
    ::unlink(tmp.c_str());
    throw ToolError(path + ": cannot rename the temporary file into place: " + why);
  }
}

}  // namespace assettool

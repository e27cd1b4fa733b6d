/*
 * Wraps a stdio stream so that a failure is final and remembered. An open stream is a non-null
 * file_; Write, Replace and Finish check it through Usable, and Fail closes it, removes a regular
 * file and stores the message that later calls repeat. Call Finish to learn of errors at closing:
 * the destructor closes without reporting.
 */
#include "host/common/line_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

std::unique_ptr<LineFile> LineFile::Open(const std::string& path, std::string name, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *error = "cannot write " + name + " '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Asks about the opened stream rather than the path. If fstat fails, the file counts as not
  // regular and is never removed.
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return std::unique_ptr<LineFile>(new LineFile(path, std::move(name), f, regular));
}

LineFile::LineFile(std::string path, std::string name, std::FILE* file, bool regular)
    : path_(std::move(path)), name_(std::move(name)), file_(file), regular_(regular) {}

LineFile::~LineFile() {
  if (file_) std::fclose(file_);
}

bool LineFile::Usable(std::string* error) const {
  if (file_) return true;
  *error = failure_.empty() ? name_ + " '" + path_ + "' is already finished" : failure_;
  return false;
}

bool LineFile::Fail(int err, std::string* error) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (regular_) std::remove(path_.c_str());
  failure_ = "cannot write " + name_ + " '" + path_ + "': " + std::strerror(err) +
             (regular_ ? " (the incomplete file was removed)" : "");
  *error = failure_;
  return false;
}

bool LineFile::Write(std::string_view text, bool flush, std::string* error) {
  if (!Usable(error)) return false;
  // Cleared so that an old value cannot be reported; EIO stands in when the failing call sets
  // none.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || (flush && std::fflush(file_) != 0))
    return Fail(errno ? errno : EIO, error);
  return true;
}

bool LineFile::Replace(std::string_view text, std::string* error) {
  if (!Usable(error)) return false;
  errno = 0;
  if (regular_) {
    // Flushing first keeps buffered text from landing after the truncation. Without the rewind,
    // the next write would start at the old offset and leave a gap of zeros.
    if (std::fflush(file_) != 0 || ftruncate(fileno(file_), 0) != 0) return Fail(errno ? errno : EIO, error);
    std::rewind(file_);
  }
  return Write(text, true, error);
}

bool LineFile::Finish(std::string* error) {
  if (!Usable(error)) return false;
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) return Fail(errno ? errno : EIO, error);
  std::FILE* f = file_;
  // fclose ends the stream even when it fails, so the pointer is dropped first and Fail does not
  // close it again.
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    const int err = errno ? errno : EIO;
    file_ = nullptr;
    return Fail(err, error);
  }
  return true;
}

}  // namespace host

// A text file written a line at a time that never leaves a half-written file behind: when a
// write fails the file is removed and every later call reports that failure. Pipes and devices
// (/dev/stdout) are written as they are and never removed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace host {

class LineFile {
 public:
  // `name` is how messages call the file, e.g. "the key log" or "the frame hashes".
  static std::unique_ptr<LineFile> Open(const std::string& path, std::string name, std::string* error);
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Appends text; with `flush` it reaches the file at once.
  bool Write(std::string_view text, bool flush, std::string* error);
  // The file becomes `text` alone (a pipe simply gets it appended).
  bool Replace(std::string_view text, std::string* error);
  // Flushes and closes; false (and the file removed) when that fails.
  bool Finish(std::string* error);

 private:
  LineFile(std::string path, std::string name, std::FILE* file, bool regular);
  bool Usable(std::string* error) const;
  bool Fail(int err, std::string* error);

  std::string path_;
  std::string name_;
  std::FILE* file_ = nullptr;
  bool regular_ = false;  // a regular file, removed when a write fails
  std::string failure_;
};

}  // namespace host

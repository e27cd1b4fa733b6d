// File access for the tool: whole-file reads and atomic writes, with one-line errors.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace assettool {

// A failure the user can act on; what() is one line naming the file and what is wrong.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool FileExists(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Writes to a temporary file beside `path` and renames it into place; on any failure the
// temporary file is removed and `path` is left as it was.
void WriteFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace assettool

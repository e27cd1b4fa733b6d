// File access for the tool: whole-file reads and atomic writes, with one-line errors.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/printable.h"

namespace assettool {

// A failure the user can act on; what() is one line naming the file and what is wrong. Text from
// the input it quotes (a manifest's word, a file name) keeps no control characters.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& what) : std::runtime_error(pc::Printable(what)) {}
};

bool FileExists(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Writes to a temporary file beside `path` and renames it into place; on any failure the
// temporary file is removed and `path` is left as it was.
void WriteFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace assettool

// Whether the regions of an asset file suit the scenes that read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assettool {

struct CheckRow {
  int region = 0;  // 0 for the file as a whole
  bool ok = true;
  std::string content;
  std::string detail;
};

std::vector<CheckRow> CheckAssets(const std::vector<std::uint8_t>& dat);
// The table as printed by `check`.
std::string FormatCheckTable(const std::string& path, const std::vector<CheckRow>& rows);

}  // namespace assettool

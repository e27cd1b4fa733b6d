// The program's icon, cut from the title picture of an asset file and resampled to any size, so
// that the desktop entry and the page show the show's own art.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace assettool {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // three bytes a pixel, row-major
};

inline constexpr int kMinIconSize = 16;
inline constexpr int kMaxIconSize = 1024;

// A size x size picture of the title's sign over the lagoon, from the asset file's bytes (checked
// for length by the caller); a size outside kMinIconSize..kMaxIconSize is a ToolError.
RgbImage MakeIcon(std::span<const std::uint8_t> dat, int size);

}  // namespace assettool

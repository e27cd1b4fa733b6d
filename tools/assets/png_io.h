// Indexed (palette) PNG images through libpng, and the RGB images of the icons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assettool {

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

struct IndexedPng {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // one index per pixel, row-major
  std::vector<Rgb8> palette;         // the PLTE chunk
};

// An 8-bit indexed PNG, deterministic (no time or text chunks).
std::vector<std::uint8_t> EncodePng(const IndexedPng& image);
void WritePng(const std::string& path, const IndexedPng& image);  // atomic
// An 8-bit RGB PNG of width * height pixels, three bytes each, the same way.
std::vector<std::uint8_t> EncodeRgbPng(int width, int height, const std::vector<std::uint8_t>& rgb);
void WriteRgbPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);
// Reads an indexed PNG of any bit depth; anything else is a ToolError naming the file.
IndexedPng ReadPng(const std::string& path);

}  // namespace assettool

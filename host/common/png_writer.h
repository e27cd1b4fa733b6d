// PNG files of frames and screenshots: 8-bit RGB with the pixel aspect in a pHYs chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace host {

// Writes width*height RGB pixels (3 bytes each, rows top to bottom). The pixel aspect is the
// width:height of one pixel; it goes into pHYs as pixels per unit, x:y = aspectDen:aspectNum
// (a pixel twice as wide as tall has half as many pixels per unit across). On failure returns
// false with a reason in *error (when given) and leaves no partial file behind.
bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, int width, int height,
                 int aspectNum, int aspectDen, std::string* error);

// The frame's native raster with its pixel aspect.
bool WritePng(const std::string& path, const pc::Frame& frame, std::string* error);

// The same PNG in memory: the very bytes the functions above write.
bool EncodePng(const std::uint8_t* rgb, int width, int height, int aspectNum, int aspectDen,
               std::vector<std::uint8_t>* out, std::string* error);
bool EncodePng(const pc::Frame& frame, std::vector<std::uint8_t>* out, std::string* error);

// Writes bytes into a file; on failure a plain file is removed again (never a device).
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

// A PNG read back as 8-bit RGB, with its pHYs values (0 when the file has none).
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t pixelsPerUnitX = 0;
  std::uint32_t pixelsPerUnitY = 0;
};

// Reads any PNG that libpng can expand to 8-bit RGB (palette, grey, alpha are converted).
bool ReadPng(const std::string& path, PngImage* out, std::string* error);

}  // namespace host

// Unpacking an asset file into indexed PNG images and packing them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/assets/png_io.h"

namespace assettool {

// Reads an asset file and checks that it is long enough for every region.
std::vector<std::uint8_t> LoadAssetFile(const std::string& path);

// 6-bit DAC level to 8 bits and back. Level8To6 gives -1 for a level that is not the image of a
// 6-bit level.
std::uint8_t Level6To8(std::uint8_t v6);
int Level8To6(std::uint8_t v8);
int Level8To6Rounded(std::uint8_t v8);

// The file name, inside an unpack directory, of the image that holds region n (a palette that
// belongs to a picture lives in the picture's image).
std::string ImageFileName(int region);
inline constexpr const char* kManifestName = "manifest.txt";
inline constexpr const char* kTailName = "tail.bin";

// The font sheet: 16 glyphs a row, 4 rows, codes 32.. in reading order; the last two cells are
// unused.
IndexedPng FontToSheet(const std::uint8_t* font);
void SheetToFont(const IndexedPng& sheet, std::uint8_t* font);

void Unpack(const std::string& dat_path, const std::string& dir);

enum class SharedChoice { Refuse, Picture, Palette };
struct PackOptions {
  SharedChoice shared = SharedChoice::Refuse;  // how to settle a picture/palette disagreement
  bool round_levels = false;                   // round 8-bit levels that are no 6-bit level
};
// Builds the asset file from an unpack directory; returns the bytes (Pack writes them).
std::vector<std::uint8_t> PackBytes(const std::string& dir, const PackOptions& options);
void Pack(const std::string& dir, const std::string& out_path, const PackOptions& options);

}  // namespace assettool

// The asset file neonlago.dat: a flat file without header or directory. Every reader knows
// where its region lies; this table is the one place that says so, for the show and the tool.
#pragma once

#include <array>
#include <cstdint>

namespace assets {

enum class RegionKind { Font, Picture, Palette, Stencil };

struct Region {
  int number;             // 1..18, in file order
  std::uint32_t offset;   // byte offset from the start of the file
  std::uint32_t size;     // bytes
  RegionKind kind;
  std::uint16_t width;    // pixels (pictures, stencil); 0 for fonts and palettes
  std::uint16_t height;
  int palette;            // region number of a picture's palette, 0 if none
  const char* name;       // short, file-name safe
  const char* reader;     // how the show reads it: "one block", "byte by byte", "200 blocks of 640"
};

inline constexpr std::uint32_t kAssetFileSize = 1295488;  // one past the last byte read
inline constexpr const char* kAssetFileName = "neonlago.dat";

inline constexpr int kRegionCount = 18;
inline constexpr std::uint32_t kFontSize = 15872;     // 62 glyphs of 16 x 16
inline constexpr std::uint32_t kPaletteSize = 768;    // 256 entries of red, green, blue
inline constexpr int kGlyphCount = 62;                // codes 32..93
inline constexpr int kFirstGlyphCode = 32;

// All 18 regions, index n - 1 holds region n.
const std::array<Region, kRegionCount>& Regions();
// Region n (1..18); any other number is a programming error and aborts.
const Region& RegionNo(int n);

// Bytes inside the file that no reader ever takes.
inline constexpr std::array<std::uint32_t, 7> kNeverReadBytes = {
    15872, 339712, 404480, 470016, 841984, 970752, 1278720};

// The last byte of each of these pictures is also the red level of its palette's entry 0.
struct SharedByte {
  int picture;  // region number of the picture
  int palette;  // region number of its palette
  std::uint32_t offset;
};
inline constexpr std::array<SharedByte, 7> kSharedBytes = {{
    {3, 4, 338944},
    {5, 6, 403712},
    {7, 8, 468480},
    {11, 12, 841216},
    {13, 14, 969984},
    {15, 16, 1277952},
    {17, 18, 1294720},
}};

// The picture region whose palette is region n, 0 if none (region 9, and non-palettes).
int PictureOfPalette(int n);

const char* KindName(RegionKind kind);

}  // namespace assets

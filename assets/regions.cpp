/*
 * Holds the constant table of where each region of the asset file lies and answers lookups by
 * region number or by palette. The table is checked while compiling, so a row that breaks one of
 * the checked rules stops the build. The lookups hand out references into the table or plain
 * values and change nothing.
 */
#include "assets/regions.h"

#include <cstdlib>

namespace assets {

namespace {

// Offsets exactly as the readers seek to them: each palette after a picture starts on the
// picture's last byte, and the region after such a palette starts one byte late.
constexpr std::array<Region, kRegionCount> kRegions = {{
    {1, 0, 15872, RegionKind::Font, 0, 0, 0, "font-a", "one block"},
    {2, 15873, 15872, RegionKind::Font, 0, 0, 0, "font-b", "one block"},
    {3, 31745, 307200, RegionKind::Picture, 640, 480, 4, "title", "byte by byte"},
    {4, 338944, 768, RegionKind::Palette, 0, 0, 0, "title-palette", "byte by byte"},
    {5, 339713, 64000, RegionKind::Picture, 320, 200, 6, "cube-backdrop", "one block"},
    {6, 403712, 768, RegionKind::Palette, 0, 0, 0, "cube-palette", "one block"},
    {7, 404481, 64000, RegionKind::Picture, 320, 200, 8, "wobble", "byte by byte"},
    {8, 468480, 768, RegionKind::Palette, 0, 0, 0, "wobble-palette", "byte by byte"},
    {9, 469248, 768, RegionKind::Palette, 0, 0, 0, "star-palette", "byte by byte"},
    {10, 470017, 64000, RegionKind::Stencil, 320, 200, 0, "stencil", "byte by byte"},
    {11, 534017, 307200, RegionKind::Picture, 640, 480, 12, "second", "byte by byte"},
    {12, 841216, 768, RegionKind::Palette, 0, 0, 0, "second-palette", "byte by byte"},
    {13, 841985, 128000, RegionKind::Picture, 640, 200, 14, "scroll", "200 blocks of 640"},
    {14, 969984, 768, RegionKind::Palette, 0, 0, 0, "scroll-palette", "byte by byte"},
    {15, 970753, 307200, RegionKind::Picture, 640, 480, 16, "surprise", "byte by byte"},
    {16, 1277952, 768, RegionKind::Palette, 0, 0, 0, "surprise-palette", "byte by byte"},
    {17, 1278721, 16000, RegionKind::Picture, 320, 50, 18, "banner", "byte by byte"},
    {18, 1294720, 768, RegionKind::Palette, 0, 0, 0, "banner-palette", "byte by byte"},
}};

// Checks numbering, sizes, the palette links and the end of the file. Gaps between regions are not
// checked here, nor are the name and reader texts.
constexpr bool TableHolds() {
  for (std::size_t i = 0; i < kRegions.size(); ++i) {
    const Region& r = kRegions[i];
    // Region n must stand at index n - 1, because RegionNo and the palette lookup below index by
    // number without searching.
    if (r.number != static_cast<int>(i) + 1) return false;
    if (r.kind == RegionKind::Picture || r.kind == RegionKind::Stencil) {
      // Region 3 gives 640 * 480 = 307200, more than 16 bits hold, so the product is formed in 32
      // bits.
      if (std::uint32_t{r.width} * r.height != r.size) return false;
    }
    if (r.kind == RegionKind::Palette && r.size != kPaletteSize) return false;
    if (r.kind == RegionKind::Font && r.size != kFontSize) return false;
    if (r.palette != 0) {
      // For region 3 the link is 4, index 3, and 31745 + 307200 - 1 = 338944 is the offset found
      // there.
      const Region& p = kRegions[static_cast<std::size_t>(r.palette) - 1];
      // The palette starts on the picture's last byte.
      if (p.kind != RegionKind::Palette || p.offset != r.offset + r.size - 1) return false;
    }
  }
  // Region 18 must end the file: 1294720 + 768 = 1295488.
  return kRegions.back().offset + kRegions.back().size == kAssetFileSize;
}
static_assert(TableHolds());

}  // namespace

const std::array<Region, kRegionCount>& Regions() { return kRegions; }

const Region& RegionNo(int n) {
  // Checked before the subtraction, since 0 would otherwise turn into a huge index.
  if (n < 1 || n > kRegionCount) std::abort();
  return kRegions[static_cast<std::size_t>(n) - 1];
}

// Searches the links backwards: 4 gives 3, because region 3 names 4 as its palette. No row names
// 9, so that one runs through to 0.
int PictureOfPalette(int n) {
  for (const Region& r : kRegions) {
    if (r.palette == n) return r.number;
  }
  return 0;
}

const char* KindName(RegionKind kind) {
  switch (kind) {
    case RegionKind::Font: return "font";
    case RegionKind::Picture: return "picture";
    case RegionKind::Palette: return "palette";
    case RegionKind::Stencil: return "stencil";
  }
  // Reached only by a value outside the four enumerators. With no default in the switch, a
  // compiler can warn when a new kind has no case.
  return "?";
}

}  // namespace assets

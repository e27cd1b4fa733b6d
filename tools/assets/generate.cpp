/*
 * Copies the drawn regions into one zero-filled buffer at the offsets of the region table.
 * GenerateDefault passes a picture and its palette together through PutArt, and the other regions
 * straight to Put. A disagreement with the table throws logic_error, since the art comes from the
 * program and not from the user.
 */
#include "tools/assets/generate.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "assets/regions.h"
#include "tools/assets/glyphs.h"

namespace assettool {

namespace {

void Put(std::vector<std::uint8_t>& dat, int region, const std::vector<std::uint8_t>& bytes) {
  const assets::Region& r = assets::RegionNo(region);
  // Checked before the copy, which would otherwise run past the region or leave part of it zero.
  if (bytes.size() != r.size) throw std::logic_error("region " + std::to_string(region) + " has the wrong size");
  std::copy(bytes.begin(), bytes.end(), dat.begin() + r.offset);
}

void PutArt(std::vector<std::uint8_t>& dat, int region, const Art& art) {
  const assets::Region& r = assets::RegionNo(region);
  if (art.picture.width() != r.width || art.picture.height() != r.height)
    throw std::logic_error("picture of region " + std::to_string(region) + " has the wrong size");
  // One byte is the picture's last pixel and the palette's first red level; the art is drawn so
  // that both are the same.
  if (art.picture.pixels().back() != art.palette.entry[0].r)
    throw std::logic_error("picture of region " + std::to_string(region) + " disagrees with its palette on the shared byte");
  // The order does not matter, as the shared byte was found equal above.
  Put(dat, r.palette, art.palette.Bytes());
  Put(dat, region, art.picture.pixels());
}

}  // namespace

std::vector<std::uint8_t> GenerateDefault() {
  std::vector<std::uint8_t> dat(assets::kAssetFileSize, 0);
  Put(dat, 1, BuildFontA());
  Put(dat, 2, BuildFontB());
  // The number is the picture's; PutArt finds the palette's region through the table.
  PutArt(dat, 3, MakeTitlePicture());
  PutArt(dat, 5, MakeCubeBackdrop());
  PutArt(dat, 7, MakeWobblePicture());
  Put(dat, 9, MakeStarPalette().Bytes());
  Put(dat, 10, MakeStencil().pixels());
  PutArt(dat, 11, MakeSecondPicture());
  PutArt(dat, 13, MakeScrollPicture());
  PutArt(dat, 15, MakeSurprisePicture());
  PutArt(dat, 17, MakeBanner());
  return dat;
}

}  // namespace assettool

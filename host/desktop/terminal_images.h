// The show's pictures as terminal images: a frame's colours as a palette and indices, sixels
// of that palette, and compressed PNG for kitty and iTerm2, whose terminals scale the picture
// to the cells they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A picture of at most 256 colours: each pixel an index into the palette (0xRRGGBB entries).
struct IndexedPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> index;  // width * height, rows top to bottom
  bool exact = true;                // every pixel has its own colour (else the nearest of the palette)
};

// Turns width x height RGB pixels into indices. A picture of at most maxColours colours (1 to
// 256) is kept exactly; one of more is reduced to maxColours colours by median cut, each pixel
// the nearest of them (never dithered). The palette is in the order colours first appear.
void IndexPicture(const std::uint8_t* rgb, int width, int height, int maxColours, IndexedPicture* out);
// Only the exact part: false (and *out not usable) when the picture has more than maxColours.
bool IndexPictureExactly(const std::uint8_t* rgb, int width, int height, int maxColours, IndexedPicture* out);

// Sixels of the picture scaled to outWidth x outHeight terminal pixels, each raster pixel a
// block of whole pixels (nearest), the palette defined in the image itself: the DCS from its
// introducer to its string terminator. Each band of six rows is painted in its commonest
// colour, then in the others where they are (and over what later ones paint again, where that
// makes runs). `scratch` is reused from one picture to the next.
struct SixelScratch {
  std::vector<std::uint8_t> bits;  // a band's six-pixel columns, per colour
  std::vector<int> first, last;    // per colour: the band's columns it is used in
  std::vector<int> count;          // per colour: the band's pixels of it
  std::vector<int> order;          // the band's colours in the order they are painted
  std::vector<std::uint8_t> later; // per column: the pixels of the colours painted later
  std::vector<int> xs;             // output column -> raster column
};
void EncodeSixels(const IndexedPicture& pic, int outWidth, int outHeight, SixelScratch* scratch, std::string* out);

// PNG of the picture: 8-bit indexed with its palette, zlib level `level` (1 to 9), no filter.
bool EncodeIndexedPng(const IndexedPicture& pic, int level, std::vector<std::uint8_t>* out);
// PNG of RGB pixels (for pictures of more than 256 colours).
bool EncodeRgbPng(const std::uint8_t* rgb, int width, int height, int level, std::vector<std::uint8_t>* out);

void AppendBase64(const std::uint8_t* data, std::size_t size, std::string* out);

// Kitty's graphics protocol: the PNG transmitted as image `id` and placed (placement 1) over
// cols x rows cells from the cursor, which stays where it is; a picture sent again under the
// same id replaces the one before, and the terminal sends no reply. Chunks of 4096 base64 bytes.
void EncodeKittyPng(const std::vector<std::uint8_t>& png, int cols, int rows, std::uint32_t id, std::string* out);
// iTerm2's inline images: the PNG stretched over cols x rows cells from the cursor.
void EncodeItermPng(const std::vector<std::uint8_t>& png, int cols, int rows, std::string* out);

}  // namespace host

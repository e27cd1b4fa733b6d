// Where the terminal's picture goes and what its status line says.
#pragma once

#include <string>

#include "host/common/outputs.h"

namespace host {

// Where the picture goes in a terminal of cols x rows cells whose cells are cellW x cellH
// pixels (0 when the terminal does not say: then twice as high as wide). The last row is kept
// for the status line. Empty (cols or rows 0) when the terminal is too small for a picture.
struct PictureLayout {
  int col = 0, row = 0;    // top-left cell, from 0
  int cols = 0, rows = 0;  // size in cells
  bool Empty() const { return cols <= 0 || rows <= 0; }
  bool operator==(const PictureLayout&) const = default;
};
PictureLayout FitPicture(int termCols, int termRows, int cellW, int cellH);
// The cell size in pixels taken when the terminal does not give it.
inline constexpr int kAssumedCellW = 10, kAssumedCellH = 20;

// The size in terminal pixels of a sixel picture over cols x rows cells of cellW x cellH
// pixels, of a raster of rasterW x rasterH whose rows are each `lines` raster lines (2 for mode
// 13h's double scan). 4:3 and as large as the cells allow, each raster pixel a block of whole
// pixels (nearest), except that where a whole number of pixels per raster pixel fills nearly
// as much it is taken: a square raster (VESA) at a whole multiple that fills nine tenths of
// the height; a raster of double-scanned rows at 3, 6, 12, ... pixel rows a row where that fills
// four fifths, so that each band of six sixel rows holds one or two rows of the picture (a
// band's bytes grow with the rows in it).
struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};
PixelSize SixelPictureSize(int cols, int rows, int cellW, int cellH, int rasterW, int rasterH, int lines);

// "S3  1:05 / 5:21  Esc ends the show  Ctrl+C quits", cut to `width` characters.
std::string StatusText(const TerminalStatus& s, int width);

}  // namespace host

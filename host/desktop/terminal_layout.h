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

// "S3  1:05 / 5:21  Esc ends the show  Ctrl+C quits", cut to `width` characters.
std::string StatusText(const TerminalStatus& s, int width);

}  // namespace host

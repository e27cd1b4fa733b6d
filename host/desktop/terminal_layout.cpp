/*
 * Does the arithmetic for putting a 4:3 picture in a terminal and builds the text of its status
 * line. FitPicture works in cells, and SixelPictureSize then trims a cell area to a pixel size
 * that suits the raster. Nothing is stored between calls.
 */
#include "host/desktop/terminal_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

// ---------------------------------------------------------------- layout, status

namespace {

// Whole seconds, rounded down; minutes are not carried into hours, so 3700 s gives "61:40".
std::string Clock(pc::Picos t) {
  const auto s = static_cast<unsigned long long>(t / pc::kPicosPerSecond);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
  return buf;
}

}  // namespace

PictureLayout FitPicture(int termCols, int termRows, int cellW, int cellH) {
  // One missing dimension replaces both, so the cell's proportions never mix a real value with an
  // assumed one.
  if (cellW <= 0 || cellH <= 0) cellW = kAssumedCellW, cellH = kAssumedCellH;
  PictureLayout l;
  const int avail = termRows - 1;  // the status line
  if (termCols < 4 || avail < 2) return l;
  // cols * cellW : rows * cellH = 4 : 3
  l.rows = avail;
  // In 80 x 24 cells of 10 x 20 pixels, 23 rows give 4 * 23 * 20 / 30 = 61 columns, starting at
  // column 9.
  l.cols = static_cast<int>(std::lround(4.0 * l.rows * cellH / (3.0 * cellW)));
  if (l.cols > termCols) {
    l.cols = termCols;
    l.rows = std::max(1, static_cast<int>(std::lround(3.0 * l.cols * cellW / (4.0 * cellH))));
  }
  l.col = (termCols - l.cols) / 2;
  l.row = (avail - l.rows) / 2;
  return l;
}

PixelSize SixelPictureSize(int cols, int rows, int cellW, int cellH, int rasterW, int rasterH, int lines) {
  PixelSize p;
  p.width = std::min(cols * cellW, static_cast<int>(std::lround(rows * cellH * 4.0 / 3.0)));
  p.height = std::min(rows * cellH, static_cast<int>(std::lround(p.width * 3.0 / 4.0)));
  if (rasterW <= 0 || rasterH <= 0) return p;
  if (rasterW * 3 == rasterH * 4) {
    const int k = p.width / rasterW;
    if (k >= 1 && 10 * k * rasterW >= 9 * p.width) p = {k * rasterW, k * rasterH};
  } else if (lines > 1 && rasterH % lines == 0) {
    const int pictureRows = rasterH / lines;
    const int most = p.height / pictureRows;  // whole pixel rows per picture row
    // A height of 700 with 200 picture rows gives most = 3, and 600 passes the four-fifths test:
    // 800 x 600. At 1000, most = 5 drops to 3 and fails it, so the size stays.
    const int n = most >= 6 ? most / 6 * 6 : most >= 3 ? 3 : 0;
    if (n > 0 && 5 * n * pictureRows >= 4 * p.height) p = {n * pictureRows * 4 / 3, n * pictureRows};
  }
  return p;
}

std::string StatusText(const TerminalStatus& s, int width) {
  std::string t = s.scene.empty() ? "" : s.scene + "  ";
  t += Clock(s.time);
  if (s.length > 0) t += " / " + Clock(s.length);
  t += s.escEnds ? "   Esc ends the show   Ctrl+C quits" : "   Ctrl+C quits";
  // A negative width leaves the text uncut.
  if (width >= 0 && static_cast<int>(t.size()) > width) t.resize(static_cast<std::size_t>(width));
  return t;
}

}  // namespace host

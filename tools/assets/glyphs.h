// The house letters: one 7 x 7 design per character code 32..93, from which the 16 x 16 colour
// fonts, the big stencil letters and the neon tube lettering of the pictures are made.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/assets/canvas.h"

namespace assettool {

inline constexpr int kDesignSize = 7;

// Whether the 7 x 7 design of `code` has its pixel (col, row) set; false outside 32..93.
bool DesignPixel(char code, int col, int row);

// The 16 x 16 glyph shape of `code`, row-major (index row * 16 + col): the design doubled with
// smoothed diagonals, then made bold by one pixel to the right and down.
using GlyphMask = std::array<std::uint8_t, 256>;
GlyphMask GlyphShape(char code);

// The two colour fonts, 62 glyphs in the file's column-by-column layout (byte column*16 + row).
std::vector<std::uint8_t> BuildFontA();  // 254 on 0
std::vector<std::uint8_t> BuildFontB();  // 254 body, 2 light top-left edge, 1 shadow

// Draws `text` with each pixel of its 16 x 16 glyph shapes as a scale x scale block; the top-left
// of the first glyph lands at (x, y); every character advances 16 * scale.
void DrawBlockText(Canvas& canvas, int x, int y, std::string_view text, int scale, std::uint8_t colour);

// A neon tube segment in 1/16 pixel.
struct Segment {
  Point a, b;
};
// The strokes of `text` drawn through the design pixels: each design pixel spans `pitch` pixels,
// the top-left design pixel centre lands at (x, y), characters advance 8 * pitch.
std::vector<Segment> TextStrokes(std::string_view text, int x, int y, int pitch);
// Squared distance, in 1/256 pixel^2, from the pixel centre (px, py) to the nearest segment.
std::int64_t StrokeDistance2(const std::vector<Segment>& strokes, int px, int py);

}  // namespace assettool

/*
 * Turns one small bitmap per character into the letter forms the art needs. Design is the single
 * reader of the bitmaps and answers false for whatever lies outside them, which lets the other
 * code look at neighbours without bounds checks. GlyphShape enlarges a design to a 16 x 16 mask,
 * on which both fonts and DrawBlockText are built. TextStrokes goes back to the design itself and
 * joins its pixels by line segments, and StrokeDistance2 measures how far a pixel lies from such
 * segments.
 */
#include "tools/assets/glyphs.h"

#include <algorithm>

namespace assettool {

namespace {

// One row per design line, bit 6 the left column.
constexpr std::uint8_t kDesign[62][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 32  
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x08},  // 33 !
    {0x22, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00},  // 34 "
    {0x22, 0x7F, 0x22, 0x22, 0x22, 0x7F, 0x22},  // 35 #
    {0x08, 0x3F, 0x48, 0x3E, 0x09, 0x7E, 0x08},  // 36 $
    {0x61, 0x62, 0x04, 0x08, 0x10, 0x23, 0x43},  // 37 %
    {0x38, 0x44, 0x28, 0x10, 0x29, 0x46, 0x3A},  // 38 &
    {0x08, 0x08, 0x10, 0x00, 0x00, 0x00, 0x00},  // 39 apostrophe
    {0x04, 0x08, 0x10, 0x10, 0x10, 0x08, 0x04},  // 40 (
    {0x10, 0x08, 0x04, 0x04, 0x04, 0x08, 0x10},  // 41 )
    {0x00, 0x49, 0x2A, 0x1C, 0x2A, 0x49, 0x00},  // 42 *
    {0x00, 0x08, 0x08, 0x3E, 0x08, 0x08, 0x00},  // 43 +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x10},  // 44 ,
    {0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00},  // 45 -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08},  // 46 .
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40},  // 47 /
    {0x3E, 0x43, 0x45, 0x49, 0x51, 0x61, 0x3E},  // 48 0
    {0x08, 0x18, 0x28, 0x08, 0x08, 0x08, 0x3E},  // 49 1
    {0x3E, 0x41, 0x01, 0x1E, 0x20, 0x40, 0x7F},  // 50 2
    {0x7E, 0x01, 0x01, 0x1E, 0x01, 0x01, 0x7E},  // 51 3
    {0x06, 0x0A, 0x12, 0x22, 0x7F, 0x02, 0x02},  // 52 4
    {0x7F, 0x40, 0x40, 0x7E, 0x01, 0x01, 0x7E},  // 53 5
    {0x3E, 0x40, 0x40, 0x7E, 0x41, 0x41, 0x3E},  // 54 6
    {0x7F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 55 7
    {0x3E, 0x41, 0x41, 0x3E, 0x41, 0x41, 0x3E},  // 56 8
    {0x3E, 0x41, 0x41, 0x3F, 0x01, 0x01, 0x3E},  // 57 9
    {0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00},  // 58 :
    {0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x10},  // 59 ;
    {0x04, 0x08, 0x10, 0x20, 0x10, 0x08, 0x04},  // 60 <
    {0x00, 0x00, 0x3E, 0x00, 0x3E, 0x00, 0x00},  // 61 =
    {0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10},  // 62 >
    {0x3E, 0x41, 0x01, 0x0E, 0x08, 0x00, 0x08},  // 63 ?
    {0x3E, 0x41, 0x4F, 0x53, 0x4E, 0x40, 0x3F},  // 64 @
    {0x1C, 0x22, 0x41, 0x41, 0x7F, 0x41, 0x41},  // 65 A
    {0x7E, 0x41, 0x41, 0x7E, 0x41, 0x41, 0x7E},  // 66 B
    {0x3F, 0x40, 0x40, 0x40, 0x40, 0x40, 0x3F},  // 67 C
    {0x7C, 0x42, 0x41, 0x41, 0x41, 0x42, 0x7C},  // 68 D
    {0x7F, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x7F},  // 69 E
    {0x7F, 0x40, 0x40, 0x7C, 0x40, 0x40, 0x40},  // 70 F
    {0x3F, 0x40, 0x40, 0x47, 0x41, 0x41, 0x3E},  // 71 G
    {0x41, 0x41, 0x41, 0x7F, 0x41, 0x41, 0x41},  // 72 H
    {0x3E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x3E},  // 73 I
    {0x1F, 0x01, 0x01, 0x01, 0x01, 0x41, 0x3E},  // 74 J
    {0x41, 0x42, 0x44, 0x78, 0x44, 0x42, 0x41},  // 75 K
    {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7F},  // 76 L
    {0x41, 0x63, 0x55, 0x49, 0x41, 0x41, 0x41},  // 77 M
    {0x41, 0x61, 0x51, 0x49, 0x45, 0x43, 0x41},  // 78 N
    {0x3E, 0x41, 0x41, 0x41, 0x41, 0x41, 0x3E},  // 79 O
    {0x7E, 0x41, 0x41, 0x7E, 0x40, 0x40, 0x40},  // 80 P
    {0x3E, 0x41, 0x41, 0x41, 0x45, 0x42, 0x3D},  // 81 Q
    {0x7E, 0x41, 0x41, 0x7E, 0x44, 0x42, 0x41},  // 82 R
    {0x3F, 0x40, 0x40, 0x3E, 0x01, 0x01, 0x7E},  // 83 S
    {0x7F, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // 84 T
    {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x3E},  // 85 U
    {0x41, 0x41, 0x41, 0x22, 0x22, 0x14, 0x08},  // 86 V
    {0x41, 0x41, 0x41, 0x49, 0x55, 0x63, 0x41},  // 87 W
    {0x41, 0x22, 0x14, 0x08, 0x14, 0x22, 0x41},  // 88 X
    {0x41, 0x22, 0x14, 0x08, 0x08, 0x08, 0x08},  // 89 Y
    {0x7F, 0x02, 0x04, 0x08, 0x10, 0x20, 0x7F},  // 90 Z
    {0x1E, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1E},  // 91 [
    {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // 92 backslash
    {0x3C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x3C},  // 93 ]
};

// Bit 6 is column 0, so the top row of the A, 0x1C, sets columns 2 to 4. Characters beyond 127 are
// refused whether char is signed or not.
bool Design(char code, int col, int row) {
  if (code < 32 || code > 93 || col < 0 || col >= kDesignSize || row < 0 || row >= kDesignSize) return false;
  return (kDesign[code - 32][row] >> (6 - col)) & 1;
}

}  // namespace

bool DesignPixel(char code, int col, int row) { return Design(code, col, row); }

GlyphMask GlyphShape(char code) {
  // Doubling with the Scale2x rule, which rounds off the steps of the diagonals.
  std::array<std::uint8_t, 14 * 14> big{};
  for (int r = 0; r < kDesignSize; ++r) {
    for (int c = 0; c < kDesignSize; ++c) {
      const bool p = Design(code, c, r);
      const bool a = Design(code, c, r - 1), b = Design(code, c + 1, r);
      const bool l = Design(code, c - 1, r), d = Design(code, c, r + 1);
      // A quarter takes the value of its two outer neighbours when they agree and differ from the
      // other two. At the top of the slash, the blank pixel (5, 0) has set pixels to its right and
      // below, so its lower right quarter e3 is set.
      const bool e0 = (l == a && l != d && a != b) ? a : p;
      const bool e1 = (a == b && a != l && b != d) ? b : p;
      const bool e2 = (d == l && d != b && l != a) ? l : p;
      const bool e3 = (b == d && b != a && d != l) ? d : p;
      big[static_cast<std::size_t>((2 * r) * 14 + 2 * c)] = e0;
      big[static_cast<std::size_t>((2 * r) * 14 + 2 * c + 1)] = e1;
      big[static_cast<std::size_t>((2 * r + 1) * 14 + 2 * c)] = e2;
      big[static_cast<std::size_t>((2 * r + 1) * 14 + 2 * c + 1)] = e3;
    }
  }
  // Reads as blank outside the 14 x 14 square, as the loop below also asks for -1, 14 and 15.
  auto at = [&big](int c, int r) {
    return c >= 0 && r >= 0 && c < 14 && r < 14 && big[static_cast<std::size_t>(r * 14 + c)];
  };
  // Each set pixel spreads to a 2 x 2 square. Column 15 and row 15 stay blank, which leaves a gap
  // between letters and room for the shadow in BuildFontB.
  GlyphMask mask{};
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      mask[static_cast<std::size_t>(r * 16 + c)] = at(c, r) || at(c - 1, r) || at(c, r - 1) || at(c - 1, r - 1);
  return mask;
}

std::vector<std::uint8_t> BuildFontA() {
  std::vector<std::uint8_t> font(62 * 256, 0);
  for (int g = 0; g < 62; ++g) {
    // Font bytes run down the columns while the mask runs along the rows, so the two indices
    // change places: column 2, row 3 of the A (g = 33) is byte 8483.
    const GlyphMask m = GlyphShape(static_cast<char>(32 + g));
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 16; ++row)
        if (m[static_cast<std::size_t>(row * 16 + col)]) font[static_cast<std::size_t>(g * 256 + col * 16 + row)] = 254;
  }
  return font;
}

std::vector<std::uint8_t> BuildFontB() {
  std::vector<std::uint8_t> font(62 * 256, 0);
  for (int g = 0; g < 62; ++g) {
    const GlyphMask m = GlyphShape(static_cast<char>(32 + g));
    // Blank outside the box, so a letter that touches the top or left border still gets its bright
    // edge there.
    auto in = [&m](int c, int r) { return c >= 0 && r >= 0 && c < 16 && r < 16 && m[static_cast<std::size_t>(r * 16 + c)]; };
    for (int col = 0; col < 16; ++col) {
      for (int row = 0; row < 16; ++row) {
        std::uint8_t v = 0;
        if (in(col, row)) {
          // Light falls from the top left: the edge it hits first is bright.
          v = (!in(col, row - 1) || !in(col - 1, row)) ? 2 : 254;
        } else if (in(col - 1, row - 1) || in(col - 1, row) || in(col, row - 1)) {
          v = 1;  // the shadow on the lower right
        }
        font[static_cast<std::size_t>(g * 256 + col * 16 + row)] = v;
      }
    }
  }
  return font;
}

void DrawBlockText(Canvas& canvas, int x, int y, std::string_view text, int scale, std::uint8_t colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const GlyphMask m = GlyphShape(text[i]);
    // Codes without a design draw nothing but still advance.
    const int gx = x + static_cast<int>(i) * 16 * scale;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c)
        if (m[static_cast<std::size_t>(r * 16 + c)])
          canvas.FillRect(gx + c * scale, y + r * scale, gx + (c + 1) * scale - 1, y + (r + 1) * scale - 1, colour);
  }
}

// Walks the set pixels in reading order and links each one just to the right and downwards, so no
// pair is joined twice.
std::vector<Segment> TextStrokes(std::string_view text, int x, int y, int pitch) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const int ox = (x + static_cast<int>(i) * 8 * pitch) * 16, oy = y * 16;
    // The 8 added is half a pixel in sixteenths, so points lie on pixel centres, as in
    // StrokeDistance2.
    auto pt = [&](int c, int r) { return Point{ox + c * pitch * 16 + 8, oy + r * pitch * 16 + 8}; };
    for (int r = 0; r < kDesignSize; ++r) {
      for (int c = 0; c < kDesignSize; ++c) {
        if (!Design(ch, c, r)) continue;
        bool linked = false;
        auto link = [&](int c2, int r2) {
          out.push_back({pt(c, r), pt(c2, r2)});
          linked = true;
        };
        if (Design(ch, c + 1, r)) link(c + 1, r);
        if (Design(ch, c, r + 1)) link(c, r + 1);
        // A diagonal is drawn only where both pixels beside it are blank; otherwise the links
        // through a set one already join the two.
        if (Design(ch, c + 1, r + 1) && !Design(ch, c + 1, r) && !Design(ch, c, r + 1)) link(c + 1, r + 1);
        if (Design(ch, c - 1, r + 1) && !Design(ch, c - 1, r) && !Design(ch, c, r + 1)) link(c - 1, r + 1);
        // These earlier pixels have already linked to this one. A pixel without links or
        // neighbours, such as the full stop, becomes a segment of no length, so that
        // StrokeDistance2 still finds it.
        const bool has_neighbour = Design(ch, c - 1, r) || Design(ch, c, r - 1) ||
                                   Design(ch, c - 1, r - 1) || Design(ch, c + 1, r - 1);
        if (!linked && !has_neighbour) out.push_back({pt(c, r), pt(c, r)});
      }
    }
  }
  return out;
}

// Compares squares throughout, so no root is needed. With no strokes it returns INT64_MAX, farther
// than any real distance.
std::int64_t StrokeDistance2(const std::vector<Segment>& strokes, int px, int py) {
  const std::int64_t x = px * 16 + 8, y = py * 16 + 8;
  std::int64_t best = INT64_MAX;
  for (const Segment& s : strokes) {
    const std::int64_t ax = s.a.x, ay = s.a.y, bx = s.b.x - ax, by = s.b.y - ay;
    const std::int64_t wx = x - ax, wy = y - ay;
    const std::int64_t len2 = bx * bx + by * by;
    std::int64_t d2;
    // Tells where the pixel projects onto the segment, scaled by len2: up to 0 the start is
    // nearest, from len2 on the end.
    const std::int64_t t = bx * wx + by * wy;
    // A segment of no length ends here as well, so the division below never meets a len2 of 0.
    if (len2 == 0 || t <= 0) {
      d2 = wx * wx + wy * wy;
    } else if (t >= len2) {
      const std::int64_t ex = x - s.b.x, ey = y - s.b.y;
      d2 = ex * ex + ey * ey;
    } else {
      const std::int64_t cross = bx * wy - by * wx;
      // cross is the perpendicular distance times the length. For a segment from (8, 8) to (72, 8)
      // and the pixel (2, 3) it is 3072, and d2 is 2304, which is 9 square pixels.
      d2 = cross * cross / len2;
    }
    best = std::min(best, d2);
  }
  return best;
}

}  // namespace assettool

/*
 * Turns a scroll text into a grid of on and off dots that the palette scrollers read as colours.
 * The glyph table is built at compile time; the lookup scans it, and the map builder copies each
 * glyph found into the shared DemoState at a running column. The map must be built before
 * DotScrollFrame shows it, since each frame also shifts it left in place, so a new text needs a
 * fresh build.
 */
#include "effects/dots/dot_font.h"

#include "platform/pc.h"
#include "state/demo_state.h"

namespace {

// A glyph from its five rows as drawn ('#' dot, '.' none), column 0 first.
constexpr DotGlyph Glyph(char code, const char (&r0)[6], const char (&r1)[6], const char (&r2)[6],
                         const char (&r3)[6], const char (&r4)[6], std::uint8_t advance) {
  // The char[6] references accept just five characters plus the terminator, so a row of another
  // length does not compile.
  DotGlyph g{code, {}, advance};
  const char* rows[5] = {r0, r1, r2, r3, r4};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) g.cells[5 * r + c] = rows[r][c] == '#' ? 1 : 0;
  return g;
}

}  // namespace

// The order sets the lookup cost, since the scan starts at the top. Glyphs that fill all five
// columns advance by 6 to keep a blank column before the next one.
constinit const DotGlyph DotFont[kDotGlyphCount] = {
    Glyph(' ', ".....", ".....", ".....", ".....", ".....", 5),
    Glyph('!', ".#...", ".#...", ".#...", ".....", ".#...", 4),
    Glyph('-', ".....", ".....", "####.", ".....", ".....", 5),
    Glyph('1', "...#.", "..##.", ".#.#.", "...#.", "...#.", 5),
    Glyph('2', ".##..", "#..#.", "..#..", ".#...", "####.", 5),
    Glyph('>', ".#...", "..#..", "...#.", "..#..", ".#...", 5),
    Glyph('A', ".##..", "#..#.", "####.", "#..#.", "#..#.", 5),
    Glyph('B', "###..", "#..#.", "###..", "#..#.", "###..", 5),
    Glyph('C', ".###.", "#....", "#....", "#....", ".###.", 5),
    Glyph('D', "###..", "#..#.", "#..#.", "#..#.", "###..", 5),
    Glyph('E', "####.", "#....", "###..", "#....", "####.", 5),
    Glyph('F', "####.", "#....", "###..", "#....", "#....", 5),
    Glyph('G', ".###.", "#....", "#.##.", "#..#.", ".##..", 5),
    Glyph('H', "#..#.", "#..#.", "####.", "#..#.", "#..#.", 5),
    Glyph('I', "..#..", "..#..", "..#..", "..#..", "..#..", 5),
    Glyph('J', "...#.", "...#.", "...#.", "...#.", "###..", 5),
    Glyph('K', "#..#.", "#.#..", "##...", "#.#..", "#..#.", 5),
    Glyph('L', "#....", "#....", "#....", "#....", "####.", 5),
    Glyph('M', "#...#", "##.##", "#.#.#", "#...#", "#...#", 6),
    Glyph('N', "#...#", "##..#", "#.#.#", "#..##", "#...#", 6),
    Glyph('O', ".##..", "#..#.", "#..#.", "#..#.", ".##..", 5),
    Glyph('P', "###..", "#..#.", "###..", "#....", "#....", 5),
    Glyph('Q', ".##..", "#..#.", "#..#.", "#.##.", ".###.", 5),
    Glyph('R', "###..", "#..#.", "###..", "#.#..", "#..#.", 5),
    Glyph('S', ".###.", "#....", ".##..", "...#.", "###..", 5),
    Glyph('T', ".###.", "..#..", "..#..", "..#..", "..#..", 5),
    Glyph('U', "#..#.", "#..#.", "#..#.", "#..#.", ".##..", 5),
    Glyph('V', "#..#.", "#..#.", "#..#.", ".#.#.", "..#..", 5),
    Glyph('W', "#...#", "#...#", "#.#.#", "##.##", "#...#", 6),
    Glyph('X', "#...#", ".#.#.", "..#..", ".#.#.", "#...#", 6),
    Glyph('Y', "#...#", "#...#", ".###.", "..#..", "..#..", 6),
    Glyph('Z', "####.", "..#..", ".#...", "#....", "####.", 5),
};

const DotGlyph* FindDotGlyph(std::uint8_t code) {
  for (const DotGlyph& g : DotFont) {
    // Charged per entry looked at: a space costs 2 instructions, while 'Z' or a code with no glyph
    // costs 64.
    pc::Charge(pc::Cost::Instr, 2);
    if (static_cast<std::uint8_t>(g.code) == code) return &g;
  }
  return nullptr;
}

void BuildDotTextMap(const String255& text) {
  pc::Charge(pc::Cost::Call);
  DemoState& d = Demo();
  // Counts every character, even those that get no glyph; RunDotScroller plays five frames for
  // each.
  d.DotTextLength = text.length;
  // FillChar of the 2000 cells, a word at a time.
  for (auto& row : d.DotTextMap)
    for (std::uint8_t& cell : row) cell = 0;
  // Stands for the loop above: 5 * 400 / 2 = 1000 word moves.
  pc::Charge(pc::Cost::RamMoveWord, kDotMapRows * kDotMapColumns / 2);
  d.DotColumn = 0;
  for (std::size_t i = 0; i < text.length; ++i) {
    std::uint8_t code = static_cast<std::uint8_t>(text[i]);
    if (code >= 'a' && code <= 'z') code = static_cast<std::uint8_t>(code - ('a' - 'A'));
    pc::Charge(pc::Cost::Instr, 4);
    const DotGlyph* g = FindDotGlyph(code);
    if (g == nullptr) continue;  // no glyph: the character takes no room
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        const unsigned column = d.DotColumn + static_cast<unsigned>(c);
        pc::Charge(pc::Cost::Instr, 3);
        // With DotColumn at 398, cells 0 and 1 land in columns 398 and 399 and the other three are
        // dropped.
        if (column >= kDotMapColumns) continue;  // cut at the map's right end
        // Blank cells are written too: after '!', which advances by 4, the next glyph overwrites
        // its empty fifth column.
        d.DotTextMap[r][column] = g->cells[5 * r + c];
        pc::Charge(pc::Cost::RamWriteByte);
      }
    }
    d.DotColumn = static_cast<std::uint16_t>(d.DotColumn + g->advance);
  }
}

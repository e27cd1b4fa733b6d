// The built-in 5x5 dot font and the dot text map the palette scrollers show.
#pragma once

#include <cstdint>

#include "state/pascal_string.h"

// One glyph: 25 cells row by row (cell (r, c) at 5r + c, 1 = dot) and the columns to the next glyph.
struct DotGlyph {
  char code;
  std::uint8_t cells[25];
  std::uint8_t advance;
};

inline constexpr int kDotGlyphCount = 32;
inline constexpr int kDotMapColumns = 400;
inline constexpr int kDotMapRows = 5;

extern const DotGlyph DotFont[kDotGlyphCount];

// The glyph for a character code (already folded to upper case), nullptr when there is none.
const DotGlyph* FindDotGlyph(std::uint8_t code);

// Rewrites the whole DotTextMap from the text and sets DotTextLength to its length. Lower case
// folds to upper case, characters without a glyph take no room, columns from 400 on are cut.
void BuildDotTextMap(const String255& text);

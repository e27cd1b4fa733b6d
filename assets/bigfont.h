// The 16x16 colour font: 62 glyphs for codes 32..93, column by column, and its text drawing.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::uint16_t kBigFontBytes = 15872;
inline constexpr std::uint32_t kBigFontAOffset = 0;
inline constexpr std::uint32_t kBigFontBOffset = 15873;

// True when the named file can be opened (opened and closed again at once; nothing is read).
bool AssetFileExists(std::string_view name);
void LoadBigFontA();
void LoadBigFontB();
// Releases BigFontBuffer (FreeMem of its 15872 bytes).
void ReleaseBigFont();
// Transparent onto the screen; the first glyph's top-left pixel lands at (x + 1, y + 1).
// Characters outside 32..93 have no glyph: they draw nothing and still take their 16 columns.
void DrawBigText(std::int16_t x, std::int16_t y, std::string_view text);
// Every pixel of every glyph into the page.
void DrawBigTextOpaque(std::int16_t x, std::int16_t y, std::string_view text, std::uint16_t page);

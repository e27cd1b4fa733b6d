// Code page 437: the character set of the PC's text mode and of DOS console output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode code point that code page 437 byte b shows as glyph (0..31 as the VGA's pictographs).
char32_t Cp437ToUnicode(std::uint8_t b);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// Console text in code page 437 as UTF-8; control bytes CR, LF, BS, BEL, TAB pass through as such.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace pc

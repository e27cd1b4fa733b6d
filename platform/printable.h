// Text from outside (a line of a file, an argument) quoted in a message: control characters
// become \xNN, so that the message stays one line and sends the terminal nothing but text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pc {

inline std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace pc

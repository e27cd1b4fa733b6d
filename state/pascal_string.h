// A string of up to N characters stored as the runtime stores it: a length byte, then the bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t N>
struct PascalString {
  static_assert(N >= 1 && N <= 255);
  std::uint8_t length;
  char text[N];

  static constexpr std::size_t kMax = N;
  void Assign(std::string_view s) {  // longer texts are cut at N characters
    length = static_cast<std::uint8_t>(std::min(s.size(), N));
    std::memcpy(text, s.data(), length);
  }
  std::string_view View() const { return {text, length}; }
  char operator[](std::size_t i) const { return text[i]; }  // 0-based
};

using String255 = PascalString<255>;

// A scan line's key and its pixels, for the scan-out: the key's layout, a key's pixel values to
// 3-byte colours through the DAC's tables, text cells from their glyph rows, and which 8-byte
// steps of two keys differ.
//
// Every scan line is drawn from a key: the line's own inputs gathered from video memory and the
// registers (the pixel values, the panning, the text cells with their colours and the cursor,
// the DAC's version). The pixels are a function of the key alone, so a line whose key is the one
// that drew the pixels already in its row needs no work, and a line whose key is the row above's
// (the second scan line of a double-scanned row) is a copy of it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/vga/dac.h"

namespace pc {

extern const std::uint8_t kTextFont[256][16];

namespace line_pixels {
// Internal to the one file that includes this, as the scan-out's own helpers.
namespace {


enum LineKind : std::uint8_t { kOverscan = 1, kGraphics, kPacked, kText };
constexpr std::size_t kKeyHead = 16;  // kind, parameters, the DAC's version at bytes 8..15

// n pixel values to 3-byte colours through the DAC's little-endian table: 8 pixels are 24 bytes
// in three 8-byte stores.
// Eight pixels as three words: each pixel byte loaded on its own (no shifts to take it out of a
// word), the PEL mask applied by `pixel`.
template <class Pixel>
inline int ToRgb24x8(const std::uint8_t* px, int n, const std::uint32_t* le, Pixel pixel, std::uint8_t* out) {
  int x = 0;
  for (; x + 8 <= n; x += 8, out += 24) {
    const std::uint64_t c0 = le[pixel(px[x])], c1 = le[pixel(px[x + 1])], c2 = le[pixel(px[x + 2])];
    const std::uint64_t c3 = le[pixel(px[x + 3])], c4 = le[pixel(px[x + 4])], c5 = le[pixel(px[x + 5])];
    const std::uint64_t c6 = le[pixel(px[x + 6])], c7 = le[pixel(px[x + 7])];
    const std::uint64_t q0 = c0 | (c1 << 24) | (c2 << 48);
    const std::uint64_t q1 = (c2 >> 16) | (c3 << 8) | (c4 << 32) | (c5 << 56);
    const std::uint64_t q2 = (c5 >> 8) | (c6 << 16) | (c7 << 40);
    std::memcpy(out, &q0, 8);
    std::memcpy(out + 8, &q1, 8);
    std::memcpy(out + 16, &q2, 8);
  }
  return x;
}

inline void ToRgb24(const std::uint8_t* px, int n, const std::uint32_t* le, std::uint8_t mask, std::uint8_t* out) {
  // The PEL mask is almost always all ones: then the pixel byte is the index as it is.
  const int x8 = mask == 0xFF ? ToRgb24x8(px, n, le, [](std::uint8_t p) { return p; }, out)
                              : ToRgb24x8(px, n, le, [mask](std::uint8_t p) { return p & mask; }, out);
  int x = x8;
  out += 3 * x8;
  for (; x < n; ++x, out += 3) {
    const std::uint32_t c = le[px[x] & mask];
    out[0] = static_cast<std::uint8_t>(c);
    out[1] = static_cast<std::uint8_t>(c >> 8);
    out[2] = static_cast<std::uint8_t>(c >> 16);
  }
}

inline void Fill24(std::uint8_t* out, int n, std::uint32_t le) {
  for (int x = 0; x < n; ++x, out += 3) {
    out[0] = static_cast<std::uint8_t>(le);
    out[1] = static_cast<std::uint8_t>(le >> 8);
    out[2] = static_cast<std::uint8_t>(le >> 16);
  }
}

// For each glyph byte, its eight dots as a mask of 24 bytes (three words in memory order), all
// ones where a dot is lit.
constexpr std::array<std::array<std::uint64_t, 3>, 256> DotMasks() {
  std::array<std::array<std::uint64_t, 3>, 256> m{};
  for (int bits = 0; bits < 256; ++bits)
    for (int b = 0; b < 8; ++b)
      if (bits & (0x80 >> b))
        for (int k = 3 * b; k < 3 * b + 3; ++k) m[bits][k / 8] |= std::uint64_t{0xFF} << (8 * (k % 8));
  return m;
}
constexpr auto kDotMasks = DotMasks();

// The cells of one text line's key: the eight dots of a cell's glyph row as three word stores,
// each bit of the mask taking the foreground or the background; the ninth dot three bytes, so a
// cell drawn alone leaves its neighbours as they are. The line's parameters are taken once.
class TextCells {
 public:
  TextCells(const Dac& dac, const std::uint8_t* key)
      : dots_(dac.Rgb24x8Table()),
        cells_(key + kKeyHead),
        pelMask_(dac.PelMask()),
        nineDots_(key[1] & 1),
        lineGraphics_(key[1] & 2),
        glyphRow_(key[2]),
        cursorCol_(key[4]) {}
  void Draw(int c, std::uint8_t* out) const {
    const std::uint8_t* px = cells_ + 3 * c;
    const std::uint8_t ch = px[0];
    const std::uint64_t* fg = dots_[px[1] & pelMask_].data();
    const std::uint64_t* bg = dots_[px[2] & pelMask_].data();
    const std::uint8_t bits = c == cursorCol_ ? 0xFF : kTextFont[ch][glyphRow_];
    const auto& mask = kDotMasks[bits];
    std::uint8_t* o = out + 3 * c * (nineDots_ ? 9 : 8);
    const std::uint64_t w0 = bg[0] ^ ((fg[0] ^ bg[0]) & mask[0]);
    const std::uint64_t w1 = bg[1] ^ ((fg[1] ^ bg[1]) & mask[1]);
    const std::uint64_t w2 = bg[2] ^ ((fg[2] ^ bg[2]) & mask[2]);
    std::memcpy(o, &w0, 8);
    std::memcpy(o + 8, &w1, 8);
    std::memcpy(o + 16, &w2, 8);
    if (nineDots_) {
      // The ninth dot repeats the eighth for the line-drawing characters C0h..DFh.
      const bool ninth = lineGraphics_ && ch >= 0xC0 && ch <= 0xDF && (bits & 0x01);
      std::memcpy(o + 24, ninth ? fg : bg, 3);
    }
  }

 private:
  const std::array<std::uint64_t, 3>* dots_;
  const std::uint8_t* cells_;
  std::uint8_t pelMask_;
  bool nineDots_, lineGraphics_;
  int glyphRow_, cursorCol_;
};

// Draws over a row only the pixels whose key bytes differ from old's, the key that drew the
// row; both keys have the same head (kind, parameters, DAC version) and length n. Returns the
// 8-byte steps of the key after the head that differ (bit i: bytes 8i..8i+7; all bits when
// there are more than 64).
std::uint64_t RenderChanges(const Dac& dac, const std::uint8_t* old, const std::uint8_t* key, std::size_t n,
                            std::uint8_t* out) {
  const std::uint8_t* a = old + kKeyHead;
  const std::uint8_t* b = key + kKeyHead;
  const std::size_t len = n - kKeyHead;
  std::uint64_t steps = 0;
  if (key[0] == kText) {
    // 8 key bytes at a time; a cell (3 bytes) whose bytes differ is drawn once.
    const TextCells cells(dac, key);
    int last = -1;
    for (std::size_t i = 0; i < len; i += 8) {
      std::uint64_t d = 0;
      if (i + 8 <= len) {
        std::uint64_t u, v;
        std::memcpy(&u, a + i, 8);
        std::memcpy(&v, b + i, 8);
        d = u ^ v;
      } else {
        for (std::size_t k = i; k < len; ++k) d |= static_cast<std::uint64_t>(a[k] ^ b[k]) << (8 * (k - i));
      }
      if (d != 0) steps |= std::uint64_t{1} << (i / 8);
      for (; d != 0; d &= d - 1) {
        const int c = static_cast<int>((i + static_cast<std::size_t>(std::countr_zero(d) / 8)) / 3);
        if (c != last) cells.Draw(c, out), last = c;
      }
    }
    return steps;
  }
  // Graphics: pixel x shows byte x + pan; packed: byte x.
  const int width = key[0] == kGraphics ? 320 : 640;
  const int pan = key[0] == kGraphics ? key[1] : 0;
  for (std::size_t i = 0; i < len; i += 8) {
    const std::size_t m = std::min<std::size_t>(8, len - i);
    if (m == 8) {
      std::uint64_t u, v;
      std::memcpy(&u, a + i, 8);
      std::memcpy(&v, b + i, 8);
      if (u == v) continue;
    } else if (std::memcmp(a + i, b + i, m) == 0) {
      continue;
    }
    steps |= i / 8 < 64 ? std::uint64_t{1} << (i / 8) : ~std::uint64_t{0};
    const int x0 = std::max(static_cast<int>(i) - pan, 0);
    const int x1 = std::min(static_cast<int>(i + m) - pan, width);
    if (x1 > x0) ToRgb24(b + pan + x0, x1 - x0, dac.Rgb24Table(), dac.PelMask(), out + 3 * x0);
  }
  return len > 8 * 64 && steps != 0 ? ~std::uint64_t{0} : steps;
}

// Whether two keys have the same head (two words, without a call).
inline bool SameHead(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// A line of `width` pixels from its saved key of n bytes: a copy of the row above when `above`
// (the key of the line above, or null) is the same (a plain screen), else each pixel drawn.
inline void DrawWholeLine(const std::uint8_t* saved, const std::uint8_t* above, std::size_t n,
                          const std::uint8_t* px, int width, const Dac& dac, std::uint8_t* out) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  if (above != nullptr && std::memcmp(above, saved, n) == 0) {
    std::memcpy(out, out - rowBytes, rowBytes);
  } else {
    ToRgb24(px, width, dac.Rgb24Table(), dac.PelMask(), out);
  }
}

// A hint that memory will be read soon.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// A few bytes, word by word: the short runs of a partly changed row, not worth a call.
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t len) {
  std::size_t k = 0;
  for (; k + 8 <= len; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + k, 8);
    std::memcpy(to + k, &w, 8);
  }
  for (; k < len; ++k) to[k] = from[k];
}

// For a 256-colour key whose 8-byte steps of pixel bytes in `changed` (bit i: bytes 8i..8i+7)
// changed: each run of changed steps as the pixels x0..x1-1 that show them (pixel x shows byte
// x + pan), to draw(x0, x1).
template <class Draw>
void ForChangedPixels(std::uint64_t changed, int pan, Draw&& draw) {
  while (changed != 0) {
    const int i = std::countr_zero(changed);
    const int j = i + std::countr_one(changed >> i);
    changed &= j >= 64 ? 0 : ~std::uint64_t{0} << j;
    const int x0 = std::max(8 * i - pan, 0);
    const int x1 = std::min(8 * j - pan, 320);
    if (x1 > x0) draw(x0, x1);
  }
}

// Whether eight pixel bytes hold a value in lo..lo+span (span below 128): each byte less lo
// (no borrow between bytes), then tested for one below span + 1.
class ValuesIn {
 public:
  ValuesIn(std::uint8_t lo, std::uint8_t span)
      : los_(kOnes * lo), below_(kOnes * (span + 1u)), past_(kOnes * static_cast<std::uint8_t>(lo + span + 1)) {}
  std::uint64_t Any(std::uint64_t w) const {
    const std::uint64_t d = ((w | kHigh) - (los_ & ~kHigh)) ^ ((w ^ ~los_) & kHigh);
    return static_cast<std::uint64_t>(((d - below_) & ~d & kHigh) != 0);
  }
  // The 8-byte steps of n bytes (bit i: bytes 8i..8i+7) that hold one.
  std::uint64_t Steps(const std::uint8_t* px, std::size_t n) const {
    std::uint64_t steps = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, px + i, 8);
      steps |= Any(w) << (i / 8);
    }
    if (i < n) {
      std::uint64_t w = past_;  // the bytes past the end read as the first value above the range
      std::memcpy(&w, px + i, n - i);
      steps |= Any(w) << (i / 8);
    }
    return steps;
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t los_, below_, past_;
};

// A row without wrap has its 4-byte groups a constant stride apart (16, 8 or 4 bytes for
// doubleword, word and byte addressing): `run` gets it as a compile-time constant.
template <class Run>
inline void WithGroupStride(std::uint32_t step, Run&& run) {
  if (step == 4) {
    run(std::integral_constant<std::size_t, 16>{});
  } else if (step == 2) {
    run(std::integral_constant<std::size_t, 8>{});
  } else {
    run(std::integral_constant<std::size_t, 4>{});
  }
}

}  // namespace
}  // namespace line_pixels
}  // namespace pc

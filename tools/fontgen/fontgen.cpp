// Converts a PSF console font with a Unicode table into the VGA text-mode glyph table, indexed
// by code page 437 byte: each byte's code point is looked up in the font's Unicode table.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

// Appends the decompressed contents to out. gzread returns 0 at the end of the data and a negative
// value on error, so the final n tells a complete read from a broken one. Input that isn't
// gzip-compressed passes through unchanged.
bool ReadGz(const char* path, std::vector<std::uint8_t>* out) {
  gzFile f = gzopen(path, "rb");
  if (!f) return false;
  std::uint8_t buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
  gzclose(f);
  return n == 0;
}

// The caller must ensure that i + 3 is within d. The top byte is cast first because shifting a
// promoted int by 24 could reach the sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t i) {
  return d[i] | (d[i + 1] << 8) | (d[i + 2] << 16) | (static_cast<std::uint32_t>(d[i + 3]) << 24);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nl-fontgen FONT.psf.gz OUT.cpp\n");
    return 2;
  }
  std::vector<std::uint8_t> d;
  if (!ReadGz(argv[1], &d) || d.size() < 4) {
    std::fprintf(stderr, "nl-fontgen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::size_t glyphs = 0, height = 0, start = 0, tableStart = 0;
  bool psf2 = false;
  if (d[0] == 0x36 && d[1] == 0x04) {
    glyphs = (d[2] & 0x01) ? 512 : 256;
    height = d[3];
    start = 4;
    if (!(d[2] & 0x02)) {
      std::fprintf(stderr, "nl-fontgen: %s has no Unicode table\n", argv[1]);
      return 1;
    }
    // The table directly follows the bitmaps: 256 glyphs of 16 rows put it at 4 + 4096 = 4100.
    tableStart = start + glyphs * height;
  } else if (d.size() > 32 && Le32(d, 0) == 0x864AB572u) {
    psf2 = true;
    start = Le32(d, 8);
    glyphs = Le32(d, 16);
    const std::size_t bytesPerGlyph = Le32(d, 20);
    height = Le32(d, 24);
    // At 8 dots wide a row is one byte, so a glyph's byte count must equal its height; the output
    // loop relies on this.
    if (Le32(d, 28) != 8 || bytesPerGlyph != height) {
      std::fprintf(stderr, "nl-fontgen: %s is not 8 dots wide\n", argv[1]);
      return 1;
    }
    tableStart = start + glyphs * height;
  } else {
    std::fprintf(stderr, "nl-fontgen: %s is not a PSF font\n", argv[1]);
    return 1;
  }
  // tableStart is also the end of the bitmaps, so this rejects a file cut off inside them. The
  // height must match the 16 rows of the emitted array.
  if (height != 16 || tableStart > d.size()) {
    std::fprintf(stderr, "nl-fontgen: %s: need a complete 8x16 font\n", argv[1]);
    return 1;
  }
  // Unicode table: code points per glyph.
  std::map<char32_t, std::size_t> glyphOf;
  std::size_t pos = tableStart;
  for (std::size_t g = 0; g < glyphs && pos < d.size(); ++g) {
    if (!psf2) {
      while (pos + 1 < d.size()) {
        const std::uint16_t u = static_cast<std::uint16_t>(d[pos] | (d[pos + 1] << 8));
        pos += 2;
        if (u == 0xFFFF) break;
        if (u == 0xFFFE) continue;
        // emplace keeps the first entry, so a code point listed under several glyphs stays with
        // the lowest-numbered one.
        glyphOf.emplace(u, g);
      }
    } else {
      while (pos < d.size() && d[pos] != 0xFF) {
        // UTF-8 sequence
        std::uint8_t b = d[pos];
        // The lead byte supplies the top bits and each extra byte adds six: E2 96 88 goes 0x02,
        // 0x96, 0x2588.
        char32_t cp;
        int extra;
        if (b < 0x80) cp = b, extra = 0;
        else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, extra = 1;
        else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, extra = 2;
        else if (b == 0xFE) { ++pos; continue; }
        else cp = b & 0x07, extra = 3;
        ++pos;
        for (int i = 0; i < extra && pos < d.size(); ++i) cp = (cp << 6) | (d[pos++] & 0x3F);
        glyphOf.emplace(cp, g);
      }
      // Steps over the 0xFF terminator so that the next glyph starts at its own list.
      ++pos;
    }
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "nl-fontgen: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out, "// Generated from %s: VGA text glyphs by code page 437 byte.\n", argv[1]);
  // The extern declaration gives the table external linkage, which a namespace-scope const would
  // otherwise lack.
  std::fprintf(out, "#include <cstdint>\nnamespace pc {\nextern const std::uint8_t kTextFont[256][16];\n");
  std::fprintf(out, "const std::uint8_t kTextFont[256][16] = {\n");
  int missing = 0;
  for (int b = 0; b < 256; ++b) {
    char32_t cp = pc::Cp437ToUnicode(static_cast<std::uint8_t>(b));
    auto it = glyphOf.find(cp);
    // These three bytes take the space glyph, whatever the code page lookup returned.
    if (b == 0 || b == 0x20 || b == 0xFF) it = glyphOf.find(0x20);
    std::fprintf(out, "  {");
    for (int r = 0; r < 16; ++r) {
      unsigned v = 0;
      // Without a glyph v stays 0, so the character comes out blank and the array keeps its 256
      // rows.
      if (it != glyphOf.end()) v = d[start + it->second * height + r];
      std::fprintf(out, "0x%02X%s", v, r < 15 ? "," : "");
    }
    std::fprintf(out, "},\n");
    if (it == glyphOf.end()) ++missing;
  }
  std::fprintf(out, "};\n}  // namespace pc\n");
  std::fclose(out);
  // Missing glyphs only cause a warning; the exit status is still 0.
  if (missing) std::fprintf(stderr, "nl-fontgen: %d code page 437 characters have no glyph\n", missing);
  return 0;
}

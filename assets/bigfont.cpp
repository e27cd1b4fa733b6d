// BigFont: loading font A or B (or the striped fallback) and drawing texts through PlotPixel.
#include "assets/bigfont.h"

#include <algorithm>

#include "assets/regions.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace {

constexpr std::uint32_t kGlyphPixelInstr = 8;  // glyph offset, colour load, zero test, x/y sums
constexpr std::uint32_t kFallbackInstr = 6;    // offset of the byte, the loop
constexpr std::size_t kMaxText = 255;          // a text is a string of up to 255 characters

void LoadBigFont(std::uint32_t offset) {
  pc::Charge(pc::Cost::Call);
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  const std::uint16_t seg = dos.GetMem(kBigFontBytes);
  d.BigFontBuffer = FarPtr{0, seg};
  if (AssetFileExists(assets::kAssetFileName)) {
    dos.Assign(d.AssetFile, assets::kAssetFileName);
    dos.Reset(d.AssetFile);
    dos.Seek(d.AssetFile, offset);
    dos.BlockRead(d.AssetFile, seg, 0, kBigFontBytes);
    dos.Close(d.AssetFile);
    return;
  }
  // No asset file: every glyph a solid block of vertical stripes, colours 1 (left) to 16.
  for (int c = 32; c <= 93; ++c) {
    for (int j = 1; j <= 16; ++j) {
      for (int k = 1; k <= 16; ++k) {
        pc::Charge(pc::Cost::Instr, kFallbackInstr);
        pc::Poke(seg, static_cast<std::uint16_t>((c - 32) * 256 + (j - 1) * 16 + (k - 1)),
                 static_cast<std::uint8_t>(j));
      }
    }
  }
}

// Codes 32..93 have glyphs; any other character draws nothing and still takes its 16 columns.
bool HasGlyph(unsigned char c) { return c >= 32 && c <= 93; }

template <bool kOpaque>
void DrawText(std::int16_t x, std::int16_t y, std::string_view text, std::uint16_t page) {
  pc::Charge(pc::Cost::Call);
  const FarPtr font = Demo().BigFontBuffer;
  const std::size_t n = std::min(text.size(), kMaxText);
  for (std::size_t i = 1; i <= n; ++i) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if (!HasGlyph(c)) continue;
    const auto glyph = static_cast<std::uint16_t>(font.ofs + (c - 32) * 256);
    const auto left = static_cast<std::uint16_t>(x + (i - 1) * 16);
    for (int j = 1; j <= 16; ++j) {
      for (int k = 1; k <= 16; ++k) {
        pc::Charge(pc::Cost::Instr, kGlyphPixelInstr);
        const std::uint8_t colour =
            pc::Peek(font.seg, static_cast<std::uint16_t>(glyph + (j - 1) * 16 + (k - 1)));
        if (kOpaque || colour != 0)
          PlotPixel(static_cast<std::uint16_t>(left + j), static_cast<std::uint16_t>(y + k), colour, page);
      }
    }
  }
}

}  // namespace

bool AssetFileExists(std::string_view name) {
  pc::Charge(pc::Cost::Call);
  if (name.empty()) return false;
  pc::FileRec f;
  pc::Dos& dos = pc::DOS();
  dos.Assign(f, name);
  if (!dos.TryReset(f)) return false;
  dos.Close(f);
  return true;
}

void LoadBigFontA() { LoadBigFont(kBigFontAOffset); }
void LoadBigFontB() { LoadBigFont(kBigFontBOffset); }

void ReleaseBigFont() {
  pc::Charge(pc::Cost::Call);
  pc::DOS().FreeMem(Demo().BigFontBuffer.seg, kBigFontBytes);
}

void DrawBigText(std::int16_t x, std::int16_t y, std::string_view text) {
  DrawText<false>(x, y, text, ScreenSeg);
}

void DrawBigTextOpaque(std::int16_t x, std::int16_t y, std::string_view text, std::uint16_t page) {
  DrawText<true>(x, y, text, page);
}

// Scan-out keeps the rows whose inputs did not change since they were drawn: over a long run of
// random changes (video memory, DAC, PEL mask, panning, start address, offset, scan lines per
// row, overscan, the text cells and cursor, mode sets) every frame must be the one that drawing every line afresh
// gives, a frame marked unchanged must be its predecessor's pixels, and outside the area a
// frame gives as changed its pixels must be its predecessor's.
#include <cstring>
#include <random>

#include "platform/tests/pc_fixture.h"

namespace {

using pctest::kMs;
using pctest::kUs;

struct Digest : pc::Observer {
  std::vector<std::uint64_t> hashes;
  std::vector<bool> unchanged;
  std::vector<std::uint8_t> last;
  int badUnchanged = 0, badArea = 0;
  std::size_t areaPixels = 0, allPixels = 0;
  void OnFrame(const pc::Frame& f) override {
    if (f.changedTop < 0 || f.changedTop > f.changedBottom || f.changedBottom > f.height || f.changedLeft < 0 ||
        f.changedLeft > f.changedRight || f.changedRight > f.width || f.unchanged != (f.changedTop == f.changedBottom))
      ++badArea;
    if (last.size() == f.rgb.size()) {
      // Row by row: the runs of pixels left and right of the area, or the whole row.
      const auto same = [&](int y, int x0, int x1) {
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * f.width + x0);
        return x1 <= x0 || std::memcmp(&f.rgb[at], &last[at], 3 * static_cast<std::size_t>(x1 - x0)) == 0;
      };
      for (int y = 0; y < f.height; ++y) {
        const bool inside = y >= f.changedTop && y < f.changedBottom;
        if (inside ? !same(y, 0, f.changedLeft) || !same(y, f.changedRight, f.width) : !same(y, 0, f.width)) {
          ++badArea;
          break;
        }
      }
      areaPixels += static_cast<std::size_t>(f.changedBottom - f.changedTop) * (f.changedRight - f.changedLeft);
      allPixels += static_cast<std::size_t>(f.width) * f.height;
    }
    std::uint64_t h = 1469598103934665603ULL;
    std::size_t i = 0;
    for (; i + 8 <= f.rgb.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, f.rgb.data() + i, 8);
      h = (h ^ w) * 1099511628211ULL;
      h ^= h >> 29;
    }
    for (; i < f.rgb.size(); ++i) h = (h ^ f.rgb[i]) * 1099511628211ULL;
    hashes.push_back(h ^ (static_cast<std::uint64_t>(f.width) << 48) ^ f.drawn);
    unchanged.push_back(f.unchanged);
    if (f.unchanged && f.rgb != last) ++badUnchanged;
    last = f.rgb;
  }
};

void Int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t dx = 0) {
  pc::Regs r;
  r.ax = ax, r.bx = bx, r.dx = dx;
  pc::Intr10(r);
}

void Attribute(std::uint8_t index, std::uint8_t value) {
  pc::In8(0x3DA);  // the flip-flop to the index
  pc::Out8(0x3C0, index);
  pc::Out8(0x3C0, value);
}

// One random change of the kinds a show makes, then up to a frame and a half of time.
void Step(std::mt19937& rng) {
  pc::Machine& m = pc::M();
  const auto r = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto b = [&] { return static_cast<std::uint8_t>(rng()); };
  switch (r(25)) {
    case 0: case 1: case 2:
      for (std::uint32_t i = 0, n = 1 + r(200); i < n; ++i) m.Write8(0xA000, static_cast<std::uint16_t>(rng()), b());
      break;
    case 3: case 20: case 21: case 22:
      if (r(3) == 0) {
        const std::uint16_t value = static_cast<std::uint16_t>(r(2) ? rng() : b() * 0x101u);
        m.FillWords(0xA000, static_cast<std::uint16_t>(r(65536)), value, r(2) ? r(4000) : 32768);
      } else {  // a page copy from main memory, aligned as CopyPage's
        for (std::uint32_t i = 0; i < 64000; i += 1 + r(3000)) m.PokeLinear(0x20000 + i, b());
        m.StoreWordsFromRam(0x20000, 0xA000, 0, 32000);
      }
      break;
    case 4:
      for (std::uint32_t i = 0, n = 1 + r(40); i < n; ++i) m.Write8(0xB800, static_cast<std::uint16_t>(r(4000)), b());
      break;
    case 5: case 6:  // a few DAC entries, sometimes to the colour they have
      pc::Out8(0x3C8, static_cast<std::uint8_t>(r(4) == 0 ? 0 : rng()));
      for (std::uint32_t i = 0, n = 3 * (1 + r(4)); i < n; ++i) pc::Out8(0x3C9, static_cast<std::uint8_t>(r(2) ? 0 : rng()));
      break;
    case 19: {  // a band of entries turned round, as a palette cycle does
      const std::uint32_t first = r(256), n = 1 + r(r(4) ? 40 : 140), turn = r(64);
      pc::Out8(0x3C8, static_cast<std::uint8_t>(first));
      for (std::uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) pc::Out8(0x3C9, static_cast<std::uint8_t>((i + turn) * (k + 1)));
      break;
    }
    case 7: pc::Out8(0x3C6, r(3) ? 0xFF : b()); break;
    case 8: Attribute(0x33, static_cast<std::uint8_t>(r(8))); break;  // pel panning, display on
    case 9:  // the overscan colour for a moment, then the palette again
      Attribute(0x11, b());
      Attribute(0x13, static_cast<std::uint8_t>(r(8)));
      m.Wait(r(3000) * kUs);
      pc::In8(0x3DA);
      pc::Out8(0x3C0, 0x20);
      break;
    case 10: pc::Out16(0x3D4, static_cast<std::uint16_t>((r(8) << 8) | 0x0C)); pc::Out16(0x3D4, static_cast<std::uint16_t>((b() << 8) | 0x0D)); break;
    case 11: pc::Out16(0x3D4, static_cast<std::uint16_t>(((r(4) ? 0x28 : r(3) * 0x14) << 8) | 0x13)); break;
    case 12: m.vga().Vram(r(4 * 65536)) = b(); break;
    case 13: pc::DOS().Write(std::string(1 + r(30), static_cast<char>('A' + r(26)))); break;
    case 14: Int10(0x0200, 0, static_cast<std::uint16_t>((r(25) << 8) | r(80))); break;  // the cursor
    case 15: pc::Out16(0x3C4, r(2) ? 0x0101 : 0x0001); break;  // 8- or 9-dot cells
    case 16: Attribute(0x30, r(2) ? 0x0C : 0x04); break;  // blink or bright backgrounds
    case 17: {  // a mode set: mostly 13h, the mode most of the show runs in
      const std::uint32_t k = r(4);
      Int10(k == 0 ? 0x4F02 : (k == 1 ? 0x0003 : 0x0013), 0x0101);
      break;
    }
    case 18:  // now and then the unchained mode, mostly with every plane enabled
      if (r(2) == 0) {
        pc::Out16(0x3D4, 0x0014), pc::Out16(0x3D4, 0xE317), pc::Out16(0x3C4, 0x0604);
        pc::Out16(0x3C4, static_cast<std::uint16_t>(((r(2) ? 0x0F : r(16)) << 8) | 2));
      }
      break;
    case 23:  // scan lines per character row: mostly 1 to 4, up to 16
      pc::Out16(0x3D4, static_cast<std::uint16_t>(((0x40 | r(r(2) ? 4 : 16)) << 8) | 0x09));
      break;
    default: m.SetRendering(r(6) != 0); break;
  }
  m.Wait(r(21) * kMs + r(1000) * kUs);
}

Digest Play(bool freshLines, std::uint32_t seed, const char* machine) {
  pc::Config c;
  c.machine = machine;
  pc::Machine& m = pc::PowerOn(c);
  m.vga().SetRedrawEveryLine(freshLines);
  Digest d;
  m.AddObserver(&d);
  std::mt19937 rng(seed);
  Int10(0x0013);
  for (int i = 0; i < 800; ++i) Step(rng);
  m.RemoveObserver(&d);
  return d;
}

TEST(ScanoutCache, KeptRowsAreTheRowsDrawnAfresh) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Digest kept = Play(false, seed, seed == 2 ? "386dx40" : "486dx2-66");
    const Digest fresh = Play(true, seed, seed == 2 ? "386dx40" : "486dx2-66");
    ASSERT_EQ(kept.hashes.size(), fresh.hashes.size());
    ASSERT_GT(kept.hashes.size(), 400u);
    std::size_t differ = 0, unchanged = 0;
    for (std::size_t i = 0; i < kept.hashes.size(); ++i) {
      if (kept.hashes[i] != fresh.hashes[i] && differ++ < 5) ADD_FAILURE() << "frame " << i << " differs";
      unchanged += kept.unchanged[i];
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(kept.badUnchanged, 0);
    EXPECT_EQ(kept.badArea, 0);
    EXPECT_LT(kept.areaPixels, kept.allPixels / 2);  // the area is mostly less than the raster
    EXPECT_GT(unchanged, 20u);  // holds between the changes are seen as such
  }
}

}  // namespace

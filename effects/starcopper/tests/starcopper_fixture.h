// A fresh emulated PC for the starfield and copper scenes, an asset file whose font, palettes,
// stencil and picture follow known rules, and small readers of the screen, pages, DAC and trace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace starcopper_test {

inline constexpr pc::Picos kMs = 1'000'000'000ULL;

// Font A, glyph of code c, column j (1..16), row k (1..16). Row 1 names the glyph, row 2 the
// column, row 15 is a dim pixel a star may clear, row 16 is transparent black; the rest bright.
inline std::uint8_t GlyphByte(int c, int j, int k) {
  if (k == 1) return static_cast<std::uint8_t>(100 + (c - 32));
  if (k == 2) return static_cast<std::uint8_t>(200 + j);
  if (k == 15) return 20;
  if (k == 16) return 0;
  return static_cast<std::uint8_t>(32 + ((c - 32) * 5 + j * 3 + k) % 60);
}

// Every entry of the star palette a different colour, entry 0 black.
inline std::array<std::uint8_t, 3> StarPaletteEntry(int e) {
  if (e == 0) return {0, 0, 0};
  return {static_cast<std::uint8_t>(e >> 2), static_cast<std::uint8_t>((e & 3) * 16 + 1), 5};
}

// Stencil: windows (2) in the even 40-column blocks, other values elsewhere.
inline std::uint8_t StencilByte(int x, int y) {
  if ((x / 40) % 2 == 0) return 2;
  static constexpr std::uint8_t kSolid[4] = {0, 1, 3, 255};
  return kSolid[(x + y) % 4];
}

inline std::uint8_t SecondPictureByte(int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 5) & 0xFF); }
inline std::uint8_t SecondPaletteLevel(int entry, int c) { return static_cast<std::uint8_t>(((entry + c * 21) % 62) + 1); }

inline std::vector<std::uint8_t> BuildAssetFile() {
  std::vector<std::uint8_t> f(assets::kAssetFileSize, 0);
  for (int c = 32; c <= 93; ++c)
    for (int j = 1; j <= 16; ++j)
      for (int k = 1; k <= 16; ++k)
        f[assets::RegionNo(1).offset + (c - 32) * 256 + (j - 1) * 16 + (k - 1)] = GlyphByte(c, j, k);
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) f[assets::RegionNo(9).offset + 3 * e + c] = StarPaletteEntry(e)[c];
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) f[assets::RegionNo(10).offset + 320 * y + x] = StencilByte(x, y);
  const assets::Region& pic = assets::RegionNo(11);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) f[pic.offset + 640 * y + x] = SecondPictureByte(x, y);
  const assets::Region& pal = assets::RegionNo(12);
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) f[pal.offset + 3 * e + c] = SecondPaletteLevel(e, c);
  return f;
}

inline const std::vector<std::uint8_t>& AssetBytes() {
  static const std::vector<std::uint8_t> bytes = BuildAssetFile();
  return bytes;
}

// The folder with the test's neonlago.dat, written once per test run and removed at exit.
inline const std::string& AssetDir() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path = std::filesystem::temp_directory_path() / ("nl-starcopper-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      const std::vector<std::uint8_t>& bytes = AssetBytes();
      std::FILE* f = std::fopen((path / assets::kAssetFileName).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  static const std::string dir = folder.path.string();
  return dir;
}

inline void PowerOnFor(const char* profile, std::uint8_t speedClass = 2, std::uint8_t monitor = 1) {
  pc::Config c;
  c.machine = profile;
  c.startProfile = profile;
  c.dosDirectory = AssetDir();
  pc::PowerOn(c);
  ResetDemoState();
  Demo().SpeedClass = speedClass;
  Demo().MonitorKind = monitor;
}

// Uncharged reads and writes, so observers and checks do not move the clock.
inline std::uint8_t Screen(int x, int y) { return pc::M().PeekLinear(0xA0000 + 320 * y + x); }
inline std::uint8_t ScreenAt(std::uint32_t off) { return pc::M().PeekLinear(0xA0000 + off); }
inline void SetScreen(int x, int y, std::uint8_t v) { pc::M().PokeLinear(0xA0000 + 320 * y + x, v); }
inline std::uint8_t Page(std::uint16_t seg, int x, int y) {
  return pc::M().PeekLinear(pc::Linear(seg, 0) + 320 * y + x);
}
inline void SetPage(std::uint16_t seg, int x, int y, std::uint8_t v) {
  pc::M().PokeLinear(pc::Linear(seg, 0) + 320 * y + x, v);
}
inline std::array<std::uint8_t, 3> Dac(int i) { return pc::M().vga().dac().Entry(static_cast<std::uint8_t>(i)); }
inline void SetDac(int i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  pc::M().vga().dac().Set(static_cast<std::uint8_t>(i), r, g, b);
}

inline std::uint32_t FrameRgb(const pc::Frame& f, int x, int line) {
  const std::uint8_t* p = f.row(line) + 3 * x;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

struct TraceLine {
  pc::Picos time;
  std::string event;
  std::string fields;
};

struct TraceLog : pc::Tracer {
  std::vector<TraceLine> lines;
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    lines.push_back({t, std::string(event), std::string(fields)});
  }
  std::size_t Index(std::string_view event, std::string_view fields, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].event == event && lines[i].fields.rfind(fields, 0) == 0) return i;
    return lines.size();
  }
};

// Calls a function with each finished frame, the machine in the state of that moment.
struct FrameHook : pc::Observer {
  std::function<void(const pc::Frame&)> fn;
  explicit FrameHook(std::function<void(const pc::Frame&)> f) : fn(std::move(f)) {}
  void OnFrame(const pc::Frame& f) override { fn(f); }
};

inline std::uint32_t Traced(pc::TraceKind k) { return static_cast<std::uint32_t>(k); }

}  // namespace starcopper_test

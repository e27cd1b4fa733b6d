// Helpers for the tests of the emulated PC: a fresh machine per test, frame capture, and the
// little port sequences a program would use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace pctest {

// Picoseconds per unit.
inline constexpr pc::Picos kNs = 1'000;
inline constexpr pc::Picos kUs = 1'000'000;
inline constexpr pc::Picos kMs = 1'000'000'000;

// Keeps every finished frame (or only their numbers and times, to save memory).
class FrameGrabber : public pc::Observer {
 public:
  explicit FrameGrabber(bool keepPixels = true) : keepPixels_(keepPixels) {}
  void OnFrame(const pc::Frame& f) override {
    if (keepPixels_) {
      frames.push_back(f);
    } else {
      pc::Frame meta;
      meta.number = f.number, meta.time = f.time, meta.duration = f.duration, meta.mode = f.mode;
      meta.width = f.width, meta.height = f.height, meta.aspectNum = f.aspectNum, meta.aspectDen = f.aspectDen;
      frames.push_back(std::move(meta));
    }
  }
  void OnConsole(std::string_view text) override { console += std::string(text); }
  void OnMarker(pc::Picos, std::string_view text) override { markers.emplace_back(text); }

  std::vector<pc::Frame> frames;
  std::string console;
  std::vector<std::string> markers;

 private:
  bool keepPixels_;
};

inline pc::Config InstantConfig() {
  pc::Config c;
  c.machine = "instant";
  return c;
}

inline void SetMode(std::uint16_t ax) {
  pc::Regs r;
  r.ax = ax;
  pc::Intr10(r);
}

// 0x00RRGGBB of raster pixel (x, y).
inline std::uint32_t PixelAt(const pc::Frame& f, int x, int y) {
  const std::uint8_t* p = f.row(y) + 3 * x;
  return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

// The 8-bit colour the DAC makes of 6-bit levels.
inline std::uint32_t Rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto s = [](std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
  return (s(r) << 16) | (s(g) << 8) | s(b);
}

// A palette in which every entry has its own colour, and the way back from colour to index.
inline void LoadDistinctPalette() {
  for (int i = 0; i < 256; ++i)
    pc::M().vga().dac().Set(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i & 63),
                            static_cast<std::uint8_t>((i >> 6) * 20), 7);
}
inline int DistinctIndex(std::uint32_t rgb) {
  static const std::map<std::uint32_t, int> back = [] {
    std::map<std::uint32_t, int> m;
    for (int i = 0; i < 256; ++i)
      m[Rgb8(static_cast<std::uint8_t>(i & 63), static_cast<std::uint8_t>((i >> 6) * 20), 7)] = i;
    return m;
  }();
  auto it = back.find(rgb);
  return it == back.end() ? -1 : it->second;
}

inline bool Retrace() { return pc::In8(0x3DA) & 0x08; }
inline bool Blank() { return pc::In8(0x3DA) & 0x01; }

// Returns at the start of the next vertical retrace (a retrace under way is let run out).
inline void WaitRetraceStart() {
  while (Retrace()) {
  }
  while (!Retrace()) {
  }
}

// Counts n rising edges of the display-disabled bit: returns just after scan line n-1 ended.
inline void CountLineEnds(int n) {
  for (int k = 0; k < n; ++k) {
    while (Blank()) {
    }
    while (!Blank()) {
    }
  }
}

// Runs the clock until `count` more frames have been handed to the grabber.
inline void RunFrames(const FrameGrabber& g, std::size_t count) {
  const std::size_t target = g.frames.size() + count;
  while (g.frames.size() < target) pc::M().Wait(100 * kUs);
}

// Mode 13h screen filled so that every pixel of picture row y holds colour y (0..199).
inline void FillRowsWithRowNumber() {
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 320; ++x)
      pc::Poke(0xA000, static_cast<std::uint16_t>(320 * y + x), static_cast<std::uint8_t>(y));
}

// The palette index shown on raster line y, if the whole line shows one index; -1 otherwise.
inline int UniformLineIndex(const pc::Frame& f, int y) {
  const std::uint32_t c = PixelAt(f, 0, y);
  for (int x = 1; x < f.width; ++x)
    if (PixelAt(f, x, y) != c) return -1;
  return DistinctIndex(c);
}

}  // namespace pctest

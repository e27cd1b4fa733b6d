// A fresh emulated PC for the dot scenes, an asset file whose bytes follow a known rule, and
// small readers of the screen, the DAC and the trace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace dots_test {

// Byte o of the test asset file: a scramble of the offset, so a shifted or misplaced read shows.
inline std::uint8_t AssetByte(std::uint32_t o) {
  std::uint32_t h = o * 2654435761u;
  return static_cast<std::uint8_t>((h >> 13) ^ (o >> 11));
}

inline const std::string& AssetDir() {
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    fs::path p = fs::temp_directory_path() / ("nl-dots-assets-" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::vector<std::uint8_t> bytes(assets::kAssetFileSize);
    for (std::uint32_t o = 0; o < bytes.size(); ++o) bytes[o] = AssetByte(o);
    std::FILE* f = std::fopen((p / assets::kAssetFileName).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
  }();
  return dir;
}

inline void PowerOnFor(const char* profile, std::uint8_t speedClass = 2, std::string dir = AssetDir()) {
  pc::Config c;
  c.machine = profile;
  c.startProfile = profile;
  c.dosDirectory = std::move(dir);
  pc::PowerOn(c);
  ResetDemoState();
  Demo().SpeedClass = speedClass;
  Demo().MonitorKind = 1;
}

// Pixel (x, y) of the mode 13h screen as the CPU reads it at A000h.
inline std::uint8_t Screen(int x, int y) {
  return pc::M().Read8(0xA000, static_cast<std::uint16_t>(320 * y + x));
}

inline std::array<std::uint8_t, 3> Dac(int i) { return pc::M().vga().dac().Entry(static_cast<std::uint8_t>(i)); }
inline bool DacWhite(int i) { return Dac(i) == std::array<std::uint8_t, 3>{63, 63, 63}; }
inline bool DacBlack(int i) { return Dac(i) == std::array<std::uint8_t, 3>{0, 0, 0}; }

struct TraceLine {
  pc::Picos t;
  std::string event;
  std::string fields;
};

class TraceLog : public pc::Tracer {
 public:
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    lines.push_back({t, std::string(event), std::string(fields)});
  }
  std::vector<TraceLine> lines;
};

// Frames as they leave the scan-out, with a callback that sees the machine at that moment.
class FrameTap : public pc::Observer {
 public:
  std::function<void(const pc::Frame&)> onFrame;
  void OnFrame(const pc::Frame& f) override {
    if (onFrame) onFrame(f);
  }
};

// The RGB of pixel (x, y) of a mode 13h frame (each row is scanned twice).
inline std::array<std::uint8_t, 3> FramePixel(const pc::Frame& f, int x, int y) {
  const std::uint8_t* p = f.row(2 * y) + 3 * x;
  return {p[0], p[1], p[2]};
}

}  // namespace dots_test

// Helpers for the display and asset tests: a fresh machine, finished frames, trace lines, and a
// folder of its own as DOS's current directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/pc.h"
#include "state/demo_state.h"

namespace testing_support {

inline pc::Machine& Fresh(pc::Config cfg = {}, const std::string& profile = "instant") {
  cfg.machine = profile;
  pc::Machine& m = pc::PowerOn(cfg);
  ResetDemoState();
  return m;
}

// One frame period of the 400-line modes (mode 13h, planar).
inline pc::Picos FramePeriod13h() { return pc::kMode13hTiming.FramePicos(); }

// Keeps the finished frames (or only the last one).
class Frames : public pc::Observer {
 public:
  explicit Frames(bool keepAll = false) : keepAll_(keepAll) { pc::M().AddObserver(this); }
  ~Frames() override {
    if (pc::Powered()) pc::M().RemoveObserver(this);
  }
  void OnFrame(const pc::Frame& f) override {
    if (!keepAll_) all.clear();
    all.push_back(f);
    ++count;
  }
  const pc::Frame& Last() const { return all.back(); }
  // Runs the machine until `n` more frames are finished.
  void RunFrames(int n) {
    const std::uint64_t target = count + static_cast<std::uint64_t>(n);
    while (count < target) pc::M().Wait(100'000'000ULL);  // 0.1 ms steps
  }
  std::vector<pc::Frame> all;
  std::uint64_t count = 0;

 private:
  bool keepAll_;
};

// RGB of raster pixel (x, row) of a frame, as 0xRRGGBB.
inline std::uint32_t RgbAt(const pc::Frame& f, int x, int row) {
  const std::uint8_t* p = f.row(row) + 3 * x;
  return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

// Pixel (x, y) of a 320x200 mode: the first of the two scan lines of row y.
inline std::uint32_t PixelAt(const pc::Frame& f, int x, int y) { return RgbAt(f, x, 2 * y); }

inline std::uint32_t DacRgb(std::uint8_t index) { return pc::M().vga().dac().Rgb(index); }

struct TraceLine {
  pc::Picos t;
  std::string event;
  std::string fields;
};

class TraceLog : public pc::Tracer {
 public:
  TraceLog(std::uint32_t kinds, std::set<std::uint16_t> ports = {}) { pc::M().SetTracer(this, kinds, std::move(ports)); }
  ~TraceLog() override {
    if (pc::Powered()) pc::M().SetTracer(nullptr, 0);
  }
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    lines.push_back({t, std::string(event), std::string(fields)});
  }
  std::vector<TraceLine> lines;
};

inline std::uint32_t Kinds(std::initializer_list<pc::TraceKind> ks) {
  std::uint32_t m = 0;
  for (pc::TraceKind k : ks) m |= static_cast<std::uint32_t>(k);
  return m;
}

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("nl-display-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// Emulated memory without cost, for looking at what the show wrote.
inline std::uint8_t MemAt(std::uint16_t seg, std::uint16_t off) { return pc::M().PeekLinear(pc::Linear(seg, off)); }

}  // namespace testing_support

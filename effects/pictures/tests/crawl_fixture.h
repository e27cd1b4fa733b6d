// A test asset file whose bytes say where they come from, a fresh machine per test, and small
// observers of frames and trace lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace crawl_test {

namespace fs = std::filesystem;

// Font A glyph bytes are 40 + code - 32, font B's 100 + code - 32: a page drawn in the wrong font
// shows it in every byte.
inline std::uint8_t FontAByte(int code) { return static_cast<std::uint8_t>(40 + code - 32); }
inline std::uint8_t FontBByte(int code) { return static_cast<std::uint8_t>(100 + code - 32); }

// Picture bytes: a mix of x and y, every value 0..255 occurs.
inline std::uint8_t PictureByte(int region, int x, int y) {
  return static_cast<std::uint8_t>((x * 7 + y * 13 + region * 31 + (x >> 6) * (y >> 5)) & 0xFF);
}
// Palette levels: three different functions of the entry.
inline std::uint8_t PaletteLevel(int entry, int component) {
  return static_cast<std::uint8_t>((entry * (component * 2 + 1) + component * 17) & 63);
}

// The byte that ends each picture and starts its palette.
inline constexpr std::uint8_t kSharedByte = 37;

class CrawlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nl-crawl-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_.assign(assets::kAssetFileSize, 0);
    for (int c = 32; c <= 93; ++c)
      for (int i = 0; i < 256; ++i) {
        file_[assets::RegionNo(1).offset + (c - 32) * 256 + i] = FontAByte(c);
        file_[assets::RegionNo(2).offset + (c - 32) * 256 + i] = FontBByte(c);
      }
    for (int region : {3, 11, 15}) {
      const assets::Region& pic = assets::RegionNo(region);
      const assets::Region& pal = assets::RegionNo(pic.palette);
      for (int i = 0; i < 768; ++i) file_[pal.offset + i] = PaletteLevel(i / 3, i % 3);
      file_[pal.offset] = kSharedByte;  // also pixel (639, 479)
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          if (x == 639 && y == 479) continue;  // shared with the palette's first red level
          file_[pic.offset + 640 * y + x] = PictureByte(region, x, y);
        }
    }
    std::ofstream(dir_ / assets::kAssetFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Power(const char* profile, int speedClass) {
    pc::Config c;
    c.machine = profile;
    c.dosDirectory = dir_.string();
    pc::PowerOn(c);
    ResetDemoState();
    Demo().SpeedClass = static_cast<std::uint8_t>(speedClass);
    Demo().MonitorKind = 1;
  }

  std::uint8_t FileByte(std::uint32_t offset) const { return file_[offset]; }

  fs::path dir_;
  std::vector<std::uint8_t> file_;
};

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
  // Time of the first line with this event whose fields start with the text; ~0 if none.
  pc::Picos First(std::string_view event, std::string_view fields, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].event == event && lines[i].fields.rfind(fields, 0) == 0) return lines[i].time;
    return ~pc::Picos{0};
  }
  std::size_t Index(std::string_view event, std::string_view fields, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].event == event && lines[i].fields.rfind(fields, 0) == 0) return i;
    return lines.size();
  }
};

inline std::uint8_t ScreenByte(int x, int y) { return pc::M().PeekLinear(0xA0000 + 320 * y + x); }
inline std::uint8_t PageByte(std::uint16_t seg, std::uint32_t offset) {
  return pc::M().PeekLinear(pc::Linear(seg, 0) + offset);
}
inline void PokePage(std::uint16_t seg, std::uint32_t offset, std::uint8_t v) {
  pc::M().PokeLinear(pc::Linear(seg, 0) + offset, v);
}

inline std::uint32_t FrameRgb(const pc::Frame& f, int x, int row) {
  const std::uint8_t* p = f.row(row) + 3 * x;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

constexpr pc::KeyCode kEsc{27, 0x01};

}  // namespace crawl_test

// The frames on their way from the caller to the lanes that scale and encode them: the native
// pixels of a picture that changed, each frame's place in the file, the queue's bounds, and how
// many pictures the master keeps the packets of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/frame.h"

namespace host::recording {

// The native pixels of a frame that differs from the one before it, shared by the caller (which
// compares the next frame with it) and the lane that scales it.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Delivery: a row that repeats the one above it (the 200-line modes on 400 lines) is kept once;
  // the kept row of every raster row, or empty when every row is kept in order.
  std::vector<std::uint16_t> rowOf;

  void Keep(const pc::Frame& f, bool packRows) {
    width = f.width;
    height = f.height;
    const std::size_t row = static_cast<std::size_t>(f.width) * 3;
    if (!packRows) {
      rgb.assign(f.rgb.begin(), f.rgb.end());
      return;
    }
    rowOf.resize(static_cast<std::size_t>(f.height));
    std::uint16_t kept = 0;
    for (int y = 0; y < f.height; ++y) {
      const bool again = y > 0 && std::memcmp(f.row(y), f.row(y - 1), row) == 0;
      rowOf[static_cast<std::size_t>(y)] = again ? static_cast<std::uint16_t>(kept - 1) : kept++;
    }
    if (kept == f.height) {
      rowOf.clear();
      rgb.assign(f.rgb.begin(), f.rgb.end());
      return;
    }
    rgb.resize(row * kept);
    for (int y = 0; y < f.height; ++y)
      if (y == 0 || rowOf[static_cast<std::size_t>(y)] != rowOf[static_cast<std::size_t>(y - 1)])
        std::memcpy(rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, f.row(y), row);
  }
  bool Same(const pc::Frame& f) const {
    if (width != f.width || height != f.height) return false;
    if (rowOf.empty()) return std::memcmp(rgb.data(), f.rgb.data(), f.rgb.size()) == 0;
    const std::size_t row = static_cast<std::size_t>(f.width) * 3;
    for (int y = 0; y < height; ++y)
      if (std::memcmp(rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, f.row(y), row) != 0) return false;
    return true;
  }
  // The whole raster: the kept pixels, or `scratch` with every row in place.
  const std::uint8_t* Raster(std::vector<std::uint8_t>& scratch) const {
    if (rowOf.empty()) return rgb.data();
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    scratch.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(scratch.data() + static_cast<std::size_t>(y) * row, rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, row);
    return scratch.data();
  }
};

// A frame on its way from the caller to the file, in the order of the frames.
struct Job {
  std::uint64_t seq = 0;
  std::int64_t pts = 0;
  std::int64_t duration = 0;
  bool encoded = false;        // its picture goes through a lane; otherwise it is a picture shown
  std::uint64_t source = 0;    // before: that of frame `source` (the master writes its packet)
  std::vector<std::uint64_t> forget;  // master: packets no later frame will repeat
  std::size_t cost = 0;               // bytes it holds while queued
  // Delivery: the encoder that codes it, and whether it begins a part (a key frame) or ends one.
  std::size_t encoder = 0;
  bool key = false;
  bool lastOfPart = false;
};

// A picture for a lane.
struct Picture {
  std::uint64_t seq = 0;
  std::int64_t pts = 0;
  std::shared_ptr<const Pixels> pixels;
  std::size_t encoder = 0;  // delivery: the encoder it is converted for
};

// Frames may queue up to this many bytes of pictures, and this many frames (most of them repeats
// of a held picture, which hold no pixels of their own).
constexpr std::size_t kQueueBytes = 48u << 20;
constexpr std::size_t kQueueFrames = 256;

// The master keeps the packets of the last pictures that changed, up to this many and this many
// bytes of their pixels: a picture shown again after others (an animation's loop, a fade back)
// is written as the packet it gave before.
constexpr std::size_t kRecentPictures = 128;
constexpr std::size_t kRecentBytes = 48u << 20;

}  // namespace host::recording

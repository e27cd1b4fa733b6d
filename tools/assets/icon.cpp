#include "tools/assets/icon.h"

#include <algorithm>
#include <string>

#include "assets/regions.h"
#include "tools/assets/files.h"
#include "tools/assets/pack.h"

namespace assettool {

namespace {

// The square of the title picture that the icon shows: the sign with the lagoon beneath it.
constexpr int kCropX = 74, kCropY = 0, kCropSize = 480;

// One axis of a box filter from `in` source pixels to `out`: for each output pixel, the source
// pixels it covers and how much of each, in units of 1 / out of a source pixel (exact integers).
struct Tap {
  int source;
  int weight;
};
std::vector<std::vector<Tap>> BoxTaps(int in, int out) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    // Output pixel o covers [o * in, (o + 1) * in) in units of 1 / out source pixels.
    const int from = o * in, to = (o + 1) * in;
    for (int s = from / out; s * out < to; ++s) {
      const int lo = std::max(from, s * out), hi = std::min(to, (s + 1) * out);
      if (hi > lo) taps[static_cast<std::size_t>(o)].push_back({s, hi - lo});
    }
  }
  return taps;
}

}  // namespace

RgbImage MakeIcon(std::span<const std::uint8_t> dat, int size) {
  if (size < kMinIconSize || size > kMaxIconSize)
    throw ToolError("icon size " + std::to_string(size) + " is outside " + std::to_string(kMinIconSize) + ".." +
                    std::to_string(kMaxIconSize));
  const assets::Region& picture = assets::RegionNo(3);
  const assets::Region& palette = assets::RegionNo(picture.palette);
  const std::uint8_t* pixels = dat.data() + picture.offset;
  const std::uint8_t* levels = dat.data() + palette.offset;

  const auto taps = BoxTaps(kCropSize, size);
  // Each output pixel sums kCropSize^2 weight units over its source pixels.
  const long long total = static_cast<long long>(kCropSize) * kCropSize;
  RgbImage icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 3)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      long long sum[3] = {0, 0, 0};
      for (const Tap& ty : taps[static_cast<std::size_t>(y)]) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(kCropY + ty.source) * picture.width + kCropX;
        for (const Tap& tx : taps[static_cast<std::size_t>(x)]) {
          const std::uint8_t* entry = levels + 3 * row[tx.source];
          const long long w = static_cast<long long>(ty.weight) * tx.weight;
          for (int c = 0; c < 3; ++c) sum[c] += w * Level6To8(static_cast<std::uint8_t>(entry[c] & 63));
        }
      }
      std::uint8_t* out = icon.rgb.data() + (static_cast<std::size_t>(y) * size + x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + total / 2) / total);
    }
  }
  return icon;
}

}  // namespace assettool

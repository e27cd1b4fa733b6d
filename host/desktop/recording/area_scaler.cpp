// The area scaler: each axis's taps from the exact overlaps, each row scaled across once and
// blended down, in 8.8 fixed point on the 8-bit values.
#include "host/desktop/recording/area_scaler.h"

#include <algorithm>
#include <cstring>

namespace host {

// Resamples a packed RGB picture into 4-byte BGR0 pixels by separable area averaging. The
// constructor fixes both axes' tap lists once, and Scale then reuses them for each picture. Scale
// first fills rows_ through ScaleRow and records in alias_ which scaled row stands for each source
// row; only then can the vertical pass read them. Both buffers are overwritten by each call, so
// one object cannot serve two threads at once.
std::vector<AreaScaler::Tap> AreaScaler::AxisTaps(int src, int dst) {
  // Source pixel j spans [j*dst, (j+1)*dst) and output pixel i spans [i*src, (i+1)*src), both
  // in units of 1/(src*dst) of the axis, so every overlap is an exact integer.
  std::vector<Tap> taps(static_cast<std::size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    const std::int64_t lo = static_cast<std::int64_t>(i) * src;
    const std::int64_t hi = lo + src;
    const int first = static_cast<int>(lo / dst);
    // hi is exclusive, so hi - 1 keeps out a source pixel that merely touches the right edge. For
    // 400 to 1080, i = 2 spans 800 to 1200: pixels 0 and 1 overlap by 280 and 120, giving weights
    // 11469 and 4915.
    const int last = static_cast<int>((hi - 1) / dst);
    Tap& t = taps[static_cast<std::size_t>(i)];
    t.first = first;
    int sum = 0;
    std::size_t largest = 0;
    for (int j = first; j <= last; ++j) {
      const std::int64_t overlap = std::min<std::int64_t>(hi, static_cast<std::int64_t>(j + 1) * dst) -
                                   std::max<std::int64_t>(lo, static_cast<std::int64_t>(j) * dst);
      const int w = static_cast<int>((overlap * kOne + src / 2) / src);
      t.weights.push_back(w);
      sum += w;
      if (w > t.weights[largest]) largest = t.weights.size() - 1;
    }
    // For 3 to 1, three weights of 5461 sum to 16383, so the first becomes 5462. Without this,
    // flat areas could change brightness.
    t.weights[largest] += kOne - sum;  // rounding leftovers go to the main contributor
  }
  return taps;
}

AreaScaler::AreaScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcW_(srcWidth),
      srcH_(srcHeight),
      dstW_(dstWidth),
      dstH_(dstHeight),
      xTaps_(AxisTaps(srcWidth, dstWidth)),
      yTaps_(AxisTaps(srcHeight, dstHeight)),
      rows_(static_cast<std::size_t>(srcHeight) * dstWidth * 4),
      alias_(static_cast<std::size_t>(srcHeight)) {
  xPairs_ = std::all_of(xTaps_.begin(), xTaps_.end(), [](const Tap& t) { return t.weights.size() <= 2; });
  if (xPairs_) {
    for (const Tap& t : xTaps_) {
      xA_.push_back(t.first * 3);
      // A lone tap points both offsets at the same pixel with weight 0 for the second, so the last
      // output pixel never reads past the row's end.
      xB_.push_back(t.weights.size() == 2 ? (t.first + 1) * 3 : t.first * 3);
      xWa_.push_back(static_cast<std::uint32_t>(t.weights[0]));
      xWb_.push_back(t.weights.size() == 2 ? static_cast<std::uint32_t>(t.weights[1]) : 0);
    }
  }
}

void AreaScaler::ScaleRow(const std::uint8_t* __restrict src, std::uint16_t* __restrict d) const {
  // Sums reach kOne * 255; 8 fractional bits are kept. A single tap (weight kOne) is exact.
  if (xPairs_) {
    for (int x = 0; x < dstW_; ++x, d += 4) {
      const std::uint8_t* a = src + xA_[static_cast<std::size_t>(x)];
      const std::uint8_t* b = src + xB_[static_cast<std::size_t>(x)];
      const std::uint32_t wa = xWa_[static_cast<std::size_t>(x)];
      const std::uint32_t wb = xWb_[static_cast<std::size_t>(x)];
      // Swaps RGB to BGR. Dropping 6 of the 14 weight bits leaves 8, and full white gives 255 *
      // 256 = 65280, which still fits 16 bits.
      d[0] = static_cast<std::uint16_t>((wa * a[2] + wb * b[2] + 32) >> 6);
      d[1] = static_cast<std::uint16_t>((wa * a[1] + wb * b[1] + 32) >> 6);
      d[2] = static_cast<std::uint16_t>((wa * a[0] + wb * b[0] + 32) >> 6);
      d[3] = 0;
    }
    return;
  }
  // The general path, needed when shrinking makes some output pixel cover three or more source
  // pixels.
  for (int x = 0; x < dstW_; ++x, d += 4) {
    const Tap& t = xTaps_[static_cast<std::size_t>(x)];
    const std::uint8_t* p = src + static_cast<std::size_t>(t.first) * 3;
    std::uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (std::size_t k = 0; k < t.weights.size(); ++k, p += 3) {
      const auto w = static_cast<std::uint32_t>(t.weights[k]);
      s0 += w * p[0];
      s1 += w * p[1];
      s2 += w * p[2];
    }
    d[0] = static_cast<std::uint16_t>((s2 + 32) >> 6);
    d[1] = static_cast<std::uint16_t>((s1 + 32) >> 6);
    d[2] = static_cast<std::uint16_t>((s0 + 32) >> 6);
    d[3] = 0;
  }
}

void AreaScaler::Scale(const std::uint8_t* rgb, std::uint8_t* out, std::ptrdiff_t stride) {
  const std::size_t srcRowBytes = static_cast<std::size_t>(srcW_) * 3;
  const std::size_t rowLen = static_cast<std::size_t>(dstW_) * 4;
  // Across first, once per source row; double-scanned rasters repeat every row.
  for (int y = 0; y < srcH_; ++y) {
    const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * srcRowBytes;
    int& r = alias_[static_cast<std::size_t>(y)];
    if (y > 0 && std::memcmp(src, src - srcRowBytes, srcRowBytes) == 0) {
      // Copying the previous alias, not y - 1 itself, makes a whole run of equal rows point at the
      // one that was really scaled; the skipped slots in rows_ hold stale data.
      r = alias_[static_cast<std::size_t>(y - 1)];
    } else {
      r = y;
      ScaleRow(src, rows_.data() + static_cast<std::size_t>(y) * rowLen);
    }
  }
  auto row = [&](int y) {
    return rows_.data() + static_cast<std::size_t>(alias_[static_cast<std::size_t>(y)]) * rowLen;
  };
  // Then down: every output row mixes the scaled rows under it.
  const std::size_t n = rowLen;
  for (int y = 0; y < dstH_; ++y) {
    const Tap& t = yTaps_[static_cast<std::size_t>(y)];
    // The offset is signed, so a negative stride writes rows upwards; bytes beyond rowLen are left
    // untouched.
    std::uint8_t* __restrict o = out + y * stride;
    if (t.weights.size() == 1) {
      const std::uint16_t* __restrict a = row(t.first);
      // A lone weight is kOne, so only the 8 fractional bits need rounding away.
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>((a[i] + 128u) >> 8);
    } else if (t.weights.size() == 2) {
      const std::uint16_t* __restrict a = row(t.first);
      const std::uint16_t* __restrict b = row(t.first + 1);
      const auto wa = static_cast<std::uint32_t>(t.weights[0]);
      const auto wb = static_cast<std::uint32_t>(t.weights[1]);
      // The shift removes 14 weight bits and 8 fractional bits. The sum peaks at 16384 * 65280
      // plus the rounding half, below 2^32. Values 100 and 200 with weights 11469 and 4915 give
      // 130.
      for (std::size_t i = 0; i < n; ++i)
        o[i] = static_cast<std::uint8_t>((wa * a[i] + wb * b[i] + (1u << 21)) >> 22);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          sum += static_cast<std::uint32_t>(t.weights[k]) * row(t.first + static_cast<int>(k))[i];
        o[i] = static_cast<std::uint8_t>((sum + (1u << 21)) >> 22);
      }
    }
  }
}

}  // namespace host

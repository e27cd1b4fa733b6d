/*
 * Fits pictures into a 4:3 area and scales RGB buffers to an exact size on the CPU. SharpBilinear
 * takes a factor per axis from PrescaleFor, turns each into a table of taps, then blends up to
 * four source pixels per output pixel. The enlarged picture in between is never built, since the
 * taps lead its texels straight back to source pixels. No state is kept between calls.
 */
#include "host/common/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host {

// Both divisions round to the nearest integer: 1920x1080 gives 1440x1080 at x 240. The lower bound
// of 1 keeps very thin outputs from losing a side.
Rect FitFourByThree(int outW, int outH) {
  if (outW <= 0 || outH <= 0) return {};
  Rect r;
  // Compare in 64 bits: 4:3 wider than the output means the width limits.
  if (static_cast<std::int64_t>(outW) * 3 <= static_cast<std::int64_t>(outH) * 4) {
    r.w = outW;
    r.h = std::max(1, static_cast<int>((static_cast<std::int64_t>(outW) * 3 + 2) / 4));
  } else {
    r.h = outH;
    r.w = std::max(1, static_cast<int>((static_cast<std::int64_t>(outH) * 4 + 1) / 3));
  }
  r.w = std::min(r.w, outW);
  r.h = std::min(r.h, outH);
  r.x = (outW - r.w) / 2;
  r.y = (outH - r.h) / 2;
  return r;
}

namespace {
int AxisPrescale(int src, int dst, int maxSize) {
  if (src <= 0 || dst <= src) return 1;
  // Rounds up, so 640 to 1440 gives 3.
  int k = (dst + src - 1) / src;
  if (k > maxSize / src) k = std::max(1, maxSize / src);
  return k;
}
}  // namespace

Prescale PrescaleFor(int srcW, int srcH, int dstW, int dstH, int maxSize) {
  return {AxisPrescale(srcW, dstW, maxSize), AxisPrescale(srcH, dstH, maxSize)};
}

std::vector<Tap> SharpBilinearTaps(int src, int dst, int prescale) {
  std::vector<Tap> taps(static_cast<std::size_t>(std::max(dst, 0)));
  if (src <= 0 || dst <= 0) return taps;
  const int k = std::max(prescale, 1);
  const std::int64_t texels = static_cast<std::int64_t>(src) * k;
  for (int i = 0; i < dst; ++i) {
    // Centre of output pixel i in prescaled texels, as a linear sampler with clamped edges sees it.
    const double u = (i + 0.5) * static_cast<double>(texels) / dst - 0.5;
    const double fl = std::floor(u);
    std::int64_t t0 = static_cast<std::int64_t>(fl);
    double w = u - fl;
    std::int64_t t1 = t0 + 1;
    if (t0 < 0) {
      t0 = t1 = 0;
      w = 0;
    }
    // When texels equals dst, the last u is texels - 1 and t1 falls one past the end; unclamped, b
    // would lie outside the source.
    if (t1 >= texels) {
      t0 = t1 = texels - 1;
      w = 0;
    }
    Tap& tap = taps[static_cast<std::size_t>(i)];
    // With src 2, dst 5 and k 3, output 1 lies between texels 1 and 2, both source pixel 0, so w
    // becomes 0; output 2 lies between texels 2 and 3 and mixes pixels 0 and 1 equally.
    tap.a = static_cast<int>(t0 / k);
    tap.b = static_cast<int>(t1 / k);
    tap.w = tap.a == tap.b ? 0.0f : static_cast<float>(w);
  }
  return taps;
}

std::vector<std::uint8_t> SharpBilinear(const std::uint8_t* rgb, int srcW, int srcH, int dstW,
                                        int dstH) {
  std::vector<std::uint8_t> out;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || !rgb) return out;
  const Prescale k = PrescaleFor(srcW, srcH, dstW, dstH);
  const std::vector<Tap> xs = SharpBilinearTaps(srcW, dstW, k.x);
  const std::vector<Tap> ys = SharpBilinearTaps(srcH, dstH, k.y);
  out.resize(static_cast<std::size_t>(dstW) * dstH * 3);
  std::uint8_t* o = out.data();
  for (int y = 0; y < dstH; ++y) {
    const Tap& ty = ys[static_cast<std::size_t>(y)];
    // Rows are read as tightly packed, three bytes per pixel with no padding.
    const std::uint8_t* r0 = rgb + static_cast<std::size_t>(ty.a) * srcW * 3;
    const std::uint8_t* r1 = rgb + static_cast<std::size_t>(ty.b) * srcW * 3;
    for (int x = 0; x < dstW; ++x) {
      const Tap& tx = xs[static_cast<std::size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        const float top = r0[tx.a * 3 + c] + (r0[tx.b * 3 + c] - r0[tx.a * 3 + c]) * tx.w;
        const float bottom = r1[tx.a * 3 + c] + (r1[tx.b * 3 + c] - r1[tx.a * 3 + c]) * tx.w;
        const float v = top + (bottom - top) * ty.w;
        *o++ = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

Rect ScreenshotSize(int srcH) {
  if (srcH <= 0) return {};
  const int k = (960 + srcH - 1) / srcH;
  int h = srcH * k;
  // A 200-line raster gives 5 * 200 = 1000, trimmed to 999, hence 1332x999.
  h -= h % 3;  // keep the width 4/3 of it exactly
  return {0, 0, h / 3 * 4, h};
}

}  // namespace host

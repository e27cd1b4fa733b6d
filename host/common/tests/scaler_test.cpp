#include "host/common/scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace host {
namespace {

struct Raster {
  int w, h;
};
constexpr Raster kRasters[] = {{720, 400}, {320, 400}, {640, 480}};

TEST(FitFourByThree, LargestCentredFourByThreeArea) {
  struct Case {
    int outW, outH;
    Rect want;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},      {1920, 1080, {240, 0, 1440, 1080}},
      {1280, 1024, {0, 32, 1280, 960}},  {1001, 599, {101, 0, 799, 599}},
      {800, 1000, {0, 200, 800, 600}},   {641, 481, {0, 0, 641, 481}},
      {3, 1000, {0, 499, 3, 2}},         {1, 1, {0, 0, 1, 1}},
      {0, 720, {0, 0, 0, 0}},            {7680, 4320, {960, 0, 5760, 4320}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitFourByThree(c.outW, c.outH), c.want) << c.outW << "x" << c.outH;
  }
}

TEST(FitFourByThree, StaysInsideAndWithinAPixelOfFourByThree) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> size(1, 5000);
  for (int i = 0; i < 2000; ++i) {
    const int w = size(rng), h = size(rng);
    const Rect r = FitFourByThree(w, h);
    ASSERT_GE(r.x, 0);
    ASSERT_GE(r.y, 0);
    ASSERT_LE(r.x + r.w, w);
    ASSERT_LE(r.y + r.h, h);
    // One side fills the output; the other is the 4:3 length of it, rounded.
    ASSERT_TRUE(r.w == w || r.h == h) << w << "x" << h;
    if (r.h == h && r.w < w) {
      ASSERT_LE(std::abs(r.w * 3 - h * 4), 2) << w << "x" << h;
    }
    if (r.w == w && r.h < h) {
      ASSERT_LE(std::abs(r.h * 4 - w * 3), 2) << w << "x" << h;
    }
    // Centred: the borders on either side differ by at most one pixel.
    ASSERT_LE(std::abs((w - r.w - r.x) - r.x), 1);
    ASSERT_LE(std::abs((h - r.h - r.y) - r.y), 1);
  }
}

TEST(PrescaleFor, SmallestIntegerMultiplePerAxis) {
  struct Case {
    int sw, sh, dw, dh;
    Prescale want;
  };
  const Case cases[] = {
      {320, 400, 960, 720, {3, 2}},     // mode 13h: x exact, y 1.8
      {320, 400, 1600, 1200, {5, 3}},   // both exact: pixels 5 wide, 3 tall
      {720, 400, 960, 720, {2, 2}},     // text: 1.33 x 1.8
      {720, 400, 1440, 1080, {2, 3}},
      {640, 480, 960, 720, {2, 2}},
      {640, 480, 1280, 960, {2, 2}},    // exact 2x
      {640, 480, 640, 480, {1, 1}},
      {640, 480, 320, 240, {1, 1}},     // smaller than the raster: no prescale
      {320, 400, 100000, 100000, {51, 40}},  // limited by the texture size
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrescaleFor(c.sw, c.sh, c.dw, c.dh), c.want) << c.sw << "x" << c.sh << " to " << c.dw
                                                           << "x" << c.dh;
  }
}

// Widths of the runs of output columns that show source column j alone.
std::vector<int> PureRunWidths(const std::vector<Tap>& taps, int src) {
  std::vector<int> widths(static_cast<std::size_t>(src), 0);
  for (const Tap& t : taps)
    if (t.a == t.b || t.w == 0) widths[static_cast<std::size_t>(t.a)]++;
  return widths;
}

TEST(SharpBilinearTaps, IntegerScalesAreNearestWithEqualColumns) {
  for (int src : {320, 400, 480, 640, 720}) {
    for (int k = 1; k <= 6; ++k) {
      const std::vector<Tap> taps = SharpBilinearTaps(src, src * k, k);
      for (int i = 0; i < src * k; ++i) {
        ASSERT_EQ(taps[i].a, i / k) << src << " x" << k << " at " << i;
        ASSERT_EQ(taps[i].w, 0.0f) << src << " x" << k << " at " << i;
      }
      for (int width : PureRunWidths(taps, src)) ASSERT_EQ(width, k);
    }
  }
}

// Every output pixel of a 4:3 area at any size: a source pixel alone, or the two on either side
// of one source boundary; each boundary gets at most one mixed pixel, and every source pixel
// keeps its width within one output pixel of every other.
TEST(SharpBilinearTaps, NeverBlurryNeverUneven) {
  for (const Raster& r : kRasters) {
    for (int outH = 120; outH <= 2400; outH += 37) {
      const Rect area = FitFourByThree(outH * 2, outH);
      const Prescale k = PrescaleFor(r.w, r.h, area.w, area.h);
      for (const auto& [src, dst, factor] :
           {std::tuple{r.w, area.w, k.x}, std::tuple{r.h, area.h, k.y}}) {
        const std::vector<Tap> taps = SharpBilinearTaps(src, dst, factor);
        std::vector<int> mixedAtBoundary(static_cast<std::size_t>(src), 0);
        for (int i = 0; i < dst; ++i) {
          const Tap& t = taps[i];
          ASSERT_TRUE(t.b == t.a || t.b == t.a + 1) << "taps not adjacent";
          if (i > 0) {
            ASSERT_GE(t.a, taps[i - 1].a) << "mapping goes backwards";
          }
          if (t.b != t.a && t.w > 0) mixedAtBoundary[static_cast<std::size_t>(t.b)]++;
        }
        for (int m : mixedAtBoundary) ASSERT_LE(m, 1) << src << "->" << dst << " blurs a boundary";
        if (dst >= 2 * src) {
          // Scales of two and more: every source pixel shows pure, widths differ by at most one.
          const std::vector<int> widths = PureRunWidths(taps, src);
          const auto [lo, hi] = std::minmax_element(widths.begin(), widths.end());
          ASSERT_GE(*lo, 1) << src << "->" << dst;
          ASSERT_LE(*hi - *lo, 1) << src << "->" << dst;
        }
      }
    }
  }
}

TEST(SharpBilinear, MatchesNearestAtIntegerScalesAndMixesOnlyNeighbours) {
  // A raster of random colours.
  const int w = 32, h = 40;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 rng(3);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());

  const std::vector<std::uint8_t> exact = SharpBilinear(src.data(), w, h, w * 5, h * 3);
  for (int y = 0; y < h * 3; ++y)
    for (int x = 0; x < w * 5; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(exact[(static_cast<std::size_t>(y) * w * 5 + x) * 3 + c],
                  src[(static_cast<std::size_t>(y / 3) * w + x / 5) * 3 + c]);

  // 1.5x: each output channel lies between the values of the pixels its taps name.
  const int dw = 48, dh = 60;
  const std::vector<std::uint8_t> mixed = SharpBilinear(src.data(), w, h, dw, dh);
  const Prescale k = PrescaleFor(w, h, dw, dh);
  const auto xs = SharpBilinearTaps(w, dw, k.x);
  const auto ys = SharpBilinearTaps(h, dh, k.y);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (int sy : {ys[y].a, ys[y].b})
          for (int sx : {xs[x].a, xs[x].b}) {
            const int v = src[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        const int v = mixed[(static_cast<std::size_t>(y) * dw + x) * 3 + c];
        ASSERT_GE(v, lo);
        ASSERT_LE(v, hi);
      }
    }
  }
}

TEST(ScreenshotSize, FourByThreeAtAnIntegerMultipleOfTheLines) {
  EXPECT_EQ(ScreenshotSize(400), (Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(ScreenshotSize(480), (Rect{0, 0, 1280, 960}));
}

}  // namespace
}  // namespace host

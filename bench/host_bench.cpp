// Benchmarks of the host's work on each frame: its hash (--frame-hashes) and its PNG (--frames),
// for every native raster, on a title card's kind of picture (black, a band of lettering).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/common/frame_hashes.h"
#include "host/common/png_writer.h"

namespace {

pc::Frame TitleCard(int width, int height) {
  pc::Frame f;
  f.width = width;
  f.height = height;
  // The ratio is the pixel's width to its height, chosen so that each raster fills a 4:3 picture:
  // 320x400 gives 320*5 / (400*3) = 4/3, and 720x400 gives 720*20 / (400*27) = 4/3. A width other
  // than 640 or 720 gets 5:3.
  f.aspectNum = width == 640 ? 1 : width == 720 ? 20 : 5;
  f.aspectDen = width == 640 ? 1 : width == 720 ? 27 : 3;
  f.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  for (int y = height * 2 / 5; y < height * 3 / 5; ++y)
    for (int x = width / 8; x < width * 7 / 8; ++x) {
      // Blocks 3 pixels wide and 2 rows high are inked when their mixed index falls on 4 of the 11
      // remainders, giving broken runs rather than one flat bar.
      const bool ink = ((x / 3) * 7 + (y / 2) * 5) % 11 < 4;
      std::uint8_t* p = f.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = ink ? 40 : 0;
      p[1] = ink ? 180 : 0;
      // Blue changes with the row and peaks at 120 + 63 = 183, within a byte.
      p[2] = ink ? static_cast<std::uint8_t>(120 + y % 64) : 0;
    }
  return f;
}

void BM_FrameHash(benchmark::State& state) {
  const pc::Frame f = TitleCard(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // The picture is built before the loop, so only hashing is timed; DoNotOptimize keeps the unused
  // result from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(host::FrameHash(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rgb.size()));
}
BENCHMARK(BM_FrameHash)->Args({320, 400})->Args({640, 480})->Args({720, 400});

void BM_EncodePng(benchmark::State& state) {
  const pc::Frame f = TitleCard(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<std::uint8_t> png;
  std::string error;
  for (auto _ : state) {
    if (!host::EncodePng(f, &png, &error)) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePng)->Args({320, 400})->Args({640, 480})->Args({720, 400})->Unit(benchmark::kMillisecond);

}  // namespace

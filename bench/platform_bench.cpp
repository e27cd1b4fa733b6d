// Benchmarks of the emulated PC: scan-out, the clock, video memory writes and the status port.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/pc.h"

namespace {

pc::Config Machine(const char* name) {
  pc::Config c;
  c.machine = name;
  return c;
}

void SetMode(std::uint16_t ax, std::uint16_t bx = 0) {
  pc::Regs r;
  r.ax = ax;
  r.bx = bx;
  pc::Intr10(r);
}

// Whole frames of scan-out: the clock runs one frame at a time, every line drawn through the DAC.
// Arg: 0 = the picture holds (rows drawn before are kept), 1 = one byte of every row changes
// each frame (every row drawn anew), 2 = a DAC entry the picture shows changes each frame.
void ScanoutFrames(benchmark::State& state, std::uint16_t ax, std::uint16_t bx) {
  pc::PowerOn(Machine("instant"));
  SetMode(ax, bx);
  const bool text = ax == 0x0003;
  if (text) {
    for (std::uint32_t i = 0; i < 2000; ++i) {
      pc::Poke(0xB800, static_cast<std::uint16_t>(2 * i), static_cast<std::uint8_t>('A' + i % 50));
      pc::Poke(0xB800, static_cast<std::uint16_t>(2 * i + 1), static_cast<std::uint8_t>(i));
    }
  } else {
    for (std::uint32_t a = 0; a < 65536; ++a) pc::Poke(0xA000, static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(a * 7));
  }
  const pc::Picos frame = pc::M().vga().Timing().FramePicos();
  const std::uint64_t before = pc::M().vga().FramesDone();
  std::uint8_t step = 0;
  for (auto _ : state) {
    ++step;
    if (state.range(0) == 1) {
      // Text: one cell of each character row; graphics: one byte of each 320- or 640-byte row.
      const std::uint32_t rows = text ? 25 : (ax == 0x4F02 ? 102 : 200);
      const std::uint32_t pitch = text ? 160 : (ax == 0x4F02 ? 640 : 320);
      for (std::uint32_t y = 0; y < rows; ++y)
        pc::Poke(text ? 0xB800 : 0xA000, static_cast<std::uint16_t>(y * pitch + (step % 64) * 2), step);
    } else if (state.range(0) == 2) {
      pc::Out8(0x3C8, 7);
      for (int i = 0; i < 3; ++i) pc::Out8(0x3C9, static_cast<std::uint8_t>(step & 63));
    }
    pc::M().Wait(frame);
  }
  const double frames = static_cast<double>(pc::M().vga().FramesDone() - before);
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
void BM_ScanoutMode13hFrame(benchmark::State& s) { ScanoutFrames(s, 0x0013, 0); }
void BM_ScanoutVesa101hFrame(benchmark::State& s) { ScanoutFrames(s, 0x4F02, 0x0101); }
void BM_ScanoutTextFrame(benchmark::State& s) { ScanoutFrames(s, 0x0003, 0); }
BENCHMARK(BM_ScanoutMode13hFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanoutVesa101hFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanoutTextFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A page copy from main memory onto the mode 13h screen (CopyPage's REP MOVSW), on the 486DX-40
// with the beam drawing as the words arrive.
void BM_CopyPageToScreen(benchmark::State& state) {
  pc::PowerOn(Machine("486dx40"));
  SetMode(0x0013);
  const std::uint16_t page = pc::DOS().GetMem(64000);
  std::uint8_t k = 0;
  for (auto _ : state) {
    ++k;
    pc::M().PokeLinear(pc::Linear(page, static_cast<std::uint16_t>(k * 251)), k);
    pc::M().StoreWordsFromRam(pc::Linear(page, 0), 0xA000, 0, 32000);
  }
  state.SetBytesProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_CopyPageToScreen)->Unit(benchmark::kMicrosecond);

// One clock advance: a charge of one simple instruction on the 486DX-40 (50 ns of virtual time),
// with the beam's line events it crosses. Arg: 1 = lines are drawn, 0 = only counted.
void BM_ClockAdvance(benchmark::State& state) {
  pc::PowerOn(Machine("486dx40"));
  SetMode(0x0013);
  pc::M().vga().SetRendering(state.range(0) != 0);
  for (auto _ : state) pc::Charge(pc::Cost::Instr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockAdvance)->Arg(0)->Arg(1);

// A PlotPixel-like store to A000h: offset arithmetic, one charged byte write through the model.
// Arg: the machine (0 instant, 1 486dx40 with the beam drawing as it goes).
void BM_PlotPixelWrite(benchmark::State& state) {
  pc::PowerOn(Machine(state.range(0) ? "486dx40" : "instant"));
  SetMode(0x0013);
  std::uint16_t x = 0, y = 0;
  std::uint8_t c = 0;
  for (auto _ : state) {
    pc::Poke(0xA000, static_cast<std::uint16_t>(320 * y + x), c);
    if (++x == 320) {
      x = 0;
      if (++y == 200) y = 0, ++c;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlotPixelWrite)->Arg(0)->Arg(1);

// The status port as a WaitRetrace loop reads it: IN 3DAh at 1 us (ISA) of virtual time per read.
// Arg: 1 = lines are drawn as the beam passes them, 0 = only counted (the port path alone).
void BM_Poll3DAh(benchmark::State& state) {
  pc::PowerOn(Machine("486dx40"));
  SetMode(0x0013);
  pc::M().vga().SetRendering(state.range(0) != 0);
  unsigned retraces = 0;
  for (auto _ : state) {
    const std::uint8_t s = pc::In8(0x3DA);
    benchmark::DoNotOptimize(s);
    retraces += s >> 3;
  }
  benchmark::DoNotOptimize(retraces);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Poll3DAh)->Arg(0)->Arg(1);

// A full WaitRetrace (both loops) per iteration: one frame of polling on the 486DX-40, read by
// read. Arg: 1 = lines are drawn, 0 = only counted.
void BM_WaitRetraceFrame(benchmark::State& state) {
  pc::PowerOn(Machine("486dx40"));
  SetMode(0x0013);
  pc::M().vga().SetRendering(state.range(0) != 0);
  std::uint64_t reads = 0;
  for (auto _ : state) {
    while (pc::In8(0x3DA) & 0x08) ++reads;
    while (!(pc::In8(0x3DA) & 0x08)) ++reads;
  }
  state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaitRetraceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same wait as the show makes it: both loops as PollStatus, passes between beam events
// charged at once.
void BM_PollStatusRetraceFrame(benchmark::State& state) {
  pc::PowerOn(Machine("486dx40"));
  SetMode(0x0013);
  pc::M().vga().SetRendering(state.range(0) != 0);
  for (auto _ : state) {
    pc::M().PollStatus(0x08, 0x00, 2);
    pc::M().PollStatus(0x08, 0x08, 2);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PollStatusRetraceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

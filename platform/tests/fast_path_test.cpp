// Status polls and string stores taken in spans against the same work done one step at a time:
// the same clock, the same value read, the same frames, the same events at the same moments.
#include <cstring>
#include <string>

#include "platform/tests/pc_fixture.h"

namespace {

using pctest::kNs;
using pctest::kUs;

// Every line the machine traces (keys, frames, ports when asked), with its picosecond.
struct Lines : pc::Tracer {
  std::string text;
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    text += std::to_string(t) + " " + std::string(event) + " " + std::string(fields) + "\n";
  }
};

// What a run leaves behind: its clock, its events, the frames' pixels and the video memory.
struct Outcome {
  pc::Picos now = 0;
  int value = -1;
  std::string lines;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint8_t> vram, ram;
};

// The frames' pixels, and the clock as the host sees it when each frame and key reaches it.
struct Pixels : pc::Observer {
  std::vector<std::vector<std::uint8_t>>* out;
  std::string* seen;
  void OnFrame(const pc::Frame& f) override {
    out->push_back(f.rgb);
    *seen += "frame at " + std::to_string(pc::M().Now()) + "\n";
  }
  void OnKey(pc::Picos t, pc::KeyCode) override { *seen += "key " + std::to_string(t) + " at " + std::to_string(pc::M().Now()) + "\n"; }
};

// Powers on, sets the mode, moves the clock by `skew` so that the work starts anywhere within a
// scan line, schedules a few keys in its way, runs `work`, and records the outcome.
template <class Work>
Outcome RunOn(const char* machine, std::uint16_t mode, pc::Picos skew, std::uint32_t traceKinds, Work work) {
  pc::Config c;
  c.machine = machine;
  pc::Machine& m = pc::PowerOn(c);
  Outcome o;
  Lines lines;
  Pixels pixels;
  pixels.out = &o.frames;
  std::string seen;
  pixels.seen = &seen;
  pc::Regs r;
  r.ax = mode == 0x101 ? 0x4F02 : mode;
  r.bx = mode;
  pc::Intr10(r);
  m.Wait(skew);
  m.SetTracer(&lines, traceKinds);
  m.AddObserver(&pixels);
  for (int k = 1; k <= 3; ++k) m.ScheduleKey(m.Now() + k * 4321 * kUs + 17 * k, pc::KeyCode{'a', 0x1E});
  o.value = work(m);
  m.RemoveObserver(&pixels);
  m.SetTracer(nullptr, 0);
  o.now = m.Now();
  o.lines = lines.text + seen;
  o.vram.resize(m.vga().MemorySize());
  for (std::uint32_t i = 0; i < o.vram.size(); ++i) o.vram[i] = m.vga().VramAt(i);
  const std::uint8_t* ram = m.RamPointer(0, 0, pc::kRamBytes);
  o.ram.assign(ram, ram + pc::kRamBytes);
  return o;
}

void ExpectSame(const Outcome& fast, const Outcome& slow) {
  EXPECT_EQ(fast.now, slow.now);
  EXPECT_EQ(fast.value, slow.value);
  EXPECT_EQ(fast.lines, slow.lines);
  ASSERT_EQ(fast.frames.size(), slow.frames.size());
  for (std::size_t i = 0; i < fast.frames.size(); ++i) EXPECT_TRUE(fast.frames[i] == slow.frames[i]) << "frame " << i;
  EXPECT_TRUE(fast.vram == slow.vram);
  EXPECT_TRUE(fast.ram == slow.ram);
}

constexpr std::uint32_t kKeysAndFrames =
    static_cast<std::uint32_t>(pc::TraceKind::Key) | static_cast<std::uint32_t>(pc::TraceKind::Frame);

// --- Status polls ----------------------------------------------------------------------------

struct PollCase {
  const char* machine;
  std::uint16_t mode;
  std::uint8_t mask, want;
  std::uint32_t instr;
};

TEST(FastPaths, StatusPollMatchesThePollLoopAtEveryBeamPosition) {
  const PollCase cases[] = {
      {"486dx40", 0x13, 0x08, 0x08, 2},  {"486dx40", 0x13, 0x08, 0x00, 2},  {"386dx40", 0x13, 0x01, 0x00, 0},
      {"386dx40", 0x13, 0x01, 0x01, 0},  {"486dx2-66", 0x03, 0x08, 0x08, 5}, {"486dx4-100", 0x101, 0x08, 0x08, 2},
      {"486dx4-100", 0x101, 0x01, 0x01, 1}, {"instant", 0x13, 0x08, 0x08, 2}, {"instant", 0x03, 0x01, 0x00, 3},
  };
  // Starts anywhere: in the display, at the end of a line, in the vertical retrace.
  const pc::Picos skews[] = {0, 1, 25 * kUs + 421, 31 * kUs + 777, 13 * 1000 * kUs + 5 * kNs};
  for (const PollCase& pcase : cases) {
    for (const pc::Picos skew : skews) {
      for (const bool rendering : {true, false}) {
        SCOPED_TRACE(std::string(pcase.machine) + " mode " + std::to_string(pcase.mode) + " mask " +
                     std::to_string(pcase.mask) + " want " + std::to_string(pcase.want) + " skew " +
                     std::to_string(skew) + (rendering ? " drawn" : ""));
        // Twenty loops one after another: the keys and a few frames fall inside them.
        const auto slow = [&](pc::Machine& m) {
          m.SetRendering(rendering);
          std::uint8_t v = 0;
          for (int i = 0; i < 20; ++i) {
            const std::uint8_t want = (i & 1) ? pcase.want : static_cast<std::uint8_t>(pcase.want ^ pcase.mask);
            do {
              if (pcase.instr) m.Charge(pc::Cost::Instr, pcase.instr);
              v = m.In8(0x3DA);
            } while ((v & pcase.mask) != want);
          }
          return static_cast<int>(v);
        };
        const auto fast = [&](pc::Machine& m) {
          m.SetRendering(rendering);
          std::uint8_t v = 0;
          for (int i = 0; i < 20; ++i) {
            const std::uint8_t want = (i & 1) ? pcase.want : static_cast<std::uint8_t>(pcase.want ^ pcase.mask);
            v = m.PollStatus(pcase.mask, want, pcase.instr);
          }
          return static_cast<int>(v);
        };
        ExpectSame(RunOn(pcase.machine, pcase.mode, skew, kKeysAndFrames, fast),
                   RunOn(pcase.machine, pcase.mode, skew, kKeysAndFrames, slow));
      }
    }
  }
}

TEST(FastPaths, StatusPollListsEveryReadWhenPortReadsAreTraced) {
  const std::uint32_t kinds = kKeysAndFrames | static_cast<std::uint32_t>(pc::TraceKind::In);
  long passes = 0;
  const auto slow = [&](pc::Machine& m) {
    std::uint8_t v;
    do {
      m.Charge(pc::Cost::Instr, 2);
      v = m.In8(0x3DA);
      ++passes;
    } while (!(v & 0x08));
    return static_cast<int>(v);
  };
  const auto fast = [](pc::Machine& m) { return static_cast<int>(m.PollStatus(0x08, 0x08, 2)); };
  const Outcome f = RunOn("486dx40", 0x13, 3 * kUs, kinds, fast);
  ExpectSame(f, RunOn("486dx40", 0x13, 3 * kUs, kinds, slow));
  std::size_t reads = 0;
  for (std::size_t at = 0; (at = f.lines.find(" inb 3DA ", at)) != std::string::npos; ++at) ++reads;
  EXPECT_EQ(reads, static_cast<std::size_t>(passes));
  EXPECT_GT(passes, 100);
}

// --- String stores ---------------------------------------------------------------------------

struct StoreCase {
  const char* machine;
  std::uint16_t mode;
  bool planar;  // unchained, every plane
  std::uint16_t seg, off;
  std::uint32_t words;
};

TEST(FastPaths, WordStoresMatchOneWordAtATimeAcrossScanLines) {
  const StoreCase cases[] = {
      {"386dx40", 0x13, false, 0xA000, 0, 32000},      // a page onto the screen: ~30 scan lines
      {"486dx2-66", 0x13, false, 0xA000, 3, 20000},    // odd start: words straddle the planes
      {"486dx40", 0x13, true, 0xA000, 0, 32768},       // the unchained clear of the whole window
      {"486dx4-100", 0x101, false, 0xA000, 0x8000, 30000},  // VESA window, wraps the offset
      {"486dx40", 0x13, false, 0x2000, 0, 32000},      // a page in main memory
      {"486dx40", 0x13, false, 0x9F00, 0x0F00, 800},   // from main memory into the VGA's window
      {"instant", 0x13, false, 0xA000, 0xFFF0, 100},   // wraps at 64 KB
      {"486dx40", 0x03, false, 0xB800, 0, 2000},       // odd/even text memory
  };
  const pc::Picos skews[] = {0, 7 * kUs + 3, 31 * kUs + 500};
  for (const StoreCase& sc : cases) {
    for (const pc::Picos skew : skews) {
      for (const bool fill : {true, false}) {
        SCOPED_TRACE(std::string(sc.machine) + " seg " + std::to_string(sc.seg) + " off " + std::to_string(sc.off) +
                     " skew " + std::to_string(skew) + (fill ? " fill" : " copy"));
        constexpr std::uint32_t kSource = 0x30000;
        const auto setUp = [&](pc::Machine& m) {
          if (sc.planar) {
            m.Out16(0x3C4, 0x0604);
            m.Out16(0x3C4, 0x0F02);
          }
          for (std::uint32_t i = 0; i < 2 * sc.words; ++i)
            m.PokeLinear(kSource + i, static_cast<std::uint8_t>(i * 7 + i / 251));
        };
        const auto slow = [&](pc::Machine& m) {
          setUp(m);
          std::uint16_t off = sc.off;
          for (std::uint32_t i = 0; i < sc.words; ++i, off = static_cast<std::uint16_t>(off + 2)) {
            const std::uint16_t w = fill ? 0x5A5A + (sc.planar ? 0 : 0x0100)
                                         : static_cast<std::uint16_t>(m.PeekLinear(kSource + 2 * i) |
                                                                      (m.PeekLinear(kSource + 2 * i + 1) << 8));
            m.Write16(sc.seg, off, w);
          }
          return 0;
        };
        const auto fast = [&](pc::Machine& m) {
          setUp(m);
          if (fill) m.FillWords(sc.seg, sc.off, 0x5A5A + (sc.planar ? 0 : 0x0100), sc.words);
          else m.StoreWordsFromRam(kSource, sc.seg, sc.off, sc.words);
          return 0;
        };
        ExpectSame(RunOn(sc.machine, sc.mode, skew, kKeysAndFrames, fast),
                   RunOn(sc.machine, sc.mode, skew, kKeysAndFrames, slow));
      }
    }
  }
}

TEST(FastPaths, OverlappingMoveInMainMemoryRepeatsLikeTheWordLoop) {
  // A move two bytes up onto itself copies its first word all the way, as REP MOVSW does.
  const auto slow = [](pc::Machine& m) {
    for (std::uint32_t i = 0; i < 64; ++i) m.PokeLinear(0x20000 + i, static_cast<std::uint8_t>(i));
    for (std::uint16_t off = 0; off < 100; off += 2)
      m.Write16(0x2000, static_cast<std::uint16_t>(off + 2),
                static_cast<std::uint16_t>(m.PeekLinear(0x20000 + off) | (m.PeekLinear(0x20000 + off + 1) << 8)));
    return 0;
  };
  const auto fast = [](pc::Machine& m) {
    for (std::uint32_t i = 0; i < 64; ++i) m.PokeLinear(0x20000 + i, static_cast<std::uint8_t>(i));
    m.StoreWordsFromRam(0x20000, 0x2000, 2, 50);
    return 0;
  };
  const Outcome f = RunOn("486dx40", 0x13, 0, 0, fast);
  ExpectSame(f, RunOn("486dx40", 0x13, 0, 0, slow));
  EXPECT_EQ(f.ram[0x20000 + 98], 0);
  EXPECT_EQ(f.ram[0x20000 + 99], 1);
}

}  // namespace

/*
 * Checks the palette routines from two sides: the colours that end up in the DAC and the port
 * writes that put them there. A trace log, attached after the setup so that it holds just the
 * writes under test, is turned back into timed colour entries, which shows the order, the number
 * and the spacing of the writes. The file tests put a palette file into a temporary folder that
 * serves as DOS's current directory, then compare the DAC with the bytes of the file or expect a
 * run-time error.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <vector>

#include "display/mode13h.h"
#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;
using Triple = std::array<std::uint8_t, 3>;

// Reads the DAC directly, not through its ports, so a look at an entry adds no line to a port
// trace.
Triple Entry(std::uint8_t i) { return pc::M().vga().dac().Entry(i); }

// DAC entries as the show wrote them through ports 3C8h/3C9h, rebuilt from the port trace.
struct DacWrite {
  pc::Picos t;
  std::uint8_t index;
  Triple rgb;
};
// Follows the DAC's own rule: a write to 3C8h sets the index and starts a new triple, and after
// three writes to 3C9h the index moves on by one, from 255 back to 0. The time kept is that of the
// third write, and a triple left unfinished gives no entry.
std::vector<DacWrite> DacWrites(const TraceLog& log) {
  std::vector<DacWrite> out;
  int index = 0, step = 0;
  Triple pending{};
  for (const TraceLine& l : log.lines) {
    if (l.event != "outb") continue;
    // The fields look like "3C8 4D": three hex digits of port, a space, then the value from
    // character 4 on.
    const unsigned port = static_cast<unsigned>(std::strtoul(l.fields.substr(0, 3).c_str(), nullptr, 16));
    const auto v = static_cast<std::uint8_t>(std::strtoul(l.fields.substr(4).c_str(), nullptr, 16));
    if (port == 0x3C8) {
      index = v;
      step = 0;
    } else if (port == 0x3C9) {
      pending[static_cast<std::size_t>(step)] = v;
      if (++step == 3) {
        out.push_back({l.t, static_cast<std::uint8_t>(index), pending});
        step = 0;
        index = (index + 1) & 0xFF;
      }
    }
  }
  return out;
}

TEST(Palette, SetColourAndGetColourGoThroughTheDacPorts) {
  Fresh();
  TraceLog log(Kinds({pc::TraceKind::Out, pc::TraceKind::In}), {0x3C7, 0x3C8, 0x3C9});
  SetColour(77, 1, 2, 63);
  EXPECT_EQ(Entry(77), (Triple{1, 2, 63}));
  std::uint8_t r, g, b;
  GetColour(77, r, g, b);
  EXPECT_EQ((Triple{r, g, b}), (Triple{1, 2, 63}));
  // Entry 77 is 4Dh and 63 is 3Fh. Writing selects the entry through 3C8h and reading through
  // 3C7h, and both then use 3C9h three times.
  const std::vector<std::string> expect = {"3C8 4D", "3C9 01", "3C9 02", "3C9 3F",
                                           "3C7 4D", "3C9 01", "3C9 02", "3C9 3F"};
  ASSERT_EQ(log.lines.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(log.lines[i].fields, expect[i]);
}

TEST(Palette, BlackPaletteBlacksAll256InOrder) {
  Fresh();
  SetMode13h();
  TraceLog log(Kinds({pc::TraceKind::Out}), {0x3C8, 0x3C9});
  BlackPalette();
  const auto writes = DacWrites(log);
  ASSERT_EQ(writes.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(writes[static_cast<std::size_t>(i)].index, i);
    EXPECT_EQ(Entry(static_cast<std::uint8_t>(i)), (Triple{0, 0, 0}));
  }
}

// Each pass takes 1 from every component above 0 in entries 1 to 255. Entry 5 starts at (63, 10,
// 0), is (62, 9, 0) after one pass and (53, 0, 0) after ten, with no component going below 0.
TEST(FadeToBlack, OneStepPerRetraceAndEntryZeroUntouched) {
  Fresh();
  SetMode13h();
  SetColour(0, 10, 20, 30);
  SetColour(5, 63, 10, 0);
  SetColour(255, 63, 63, 63);
  TraceLog log(Kinds({pc::TraceKind::Out}), {0x3C7, 0x3C8, 0x3C9});
  FadeToBlack();
  EXPECT_EQ(Entry(0), (Triple{10, 20, 30}));
  for (int i = 1; i < 256; ++i) ASSERT_EQ(Entry(static_cast<std::uint8_t>(i)), (Triple{0, 0, 0})) << i;

  std::vector<DacWrite> five;
  for (const DacWrite& w : DacWrites(log)) {
    // Entry 0 must not be written at all, not even with its own colour.
    EXPECT_NE(w.index, 0);
    if (w.index == 5) five.push_back(w);
  }
  // 63 passes already bring the largest value to 0. The 64th changes nothing but is still written.
  ASSERT_EQ(five.size(), 64u);
  EXPECT_EQ(five[0].rgb, (Triple{62, 9, 0}));
  EXPECT_EQ(five[9].rgb, (Triple{53, 0, 0}));   // after 10 passes
  EXPECT_EQ(five[62].rgb, (Triple{0, 0, 0}));   // after 63
  EXPECT_EQ(five[63].rgb, (Triple{0, 0, 0}));
  // Each pass sits one frame after the one before.
  const double frame = static_cast<double>(FramePeriod13h());
  for (std::size_t i = 1; i < five.size(); ++i)
    EXPECT_NEAR(static_cast<double>(five[i].t - five[i - 1].t), frame, 1e6) << i;  // within 1 us
}

// The fade takes the same time with nothing left to fade, so its length does not depend on the
// colours. On the 486dx40 profile the work of a pass has to fit into one frame, or retraces would
// be missed and the total would reach 65 frames.
TEST(FadeToBlack, WaitsSixtyFourRetracesOnABlackPalette) {
  for (const char* profile : {"instant", "486dx40"}) {
    SCOPED_TRACE(profile);
    Fresh({}, profile);
    SetMode13h();
    BlackPalette();
    Frames frames;
    WaitRetrace();
    const pc::Picos t0 = pc::M().Now();
    const std::uint64_t f0 = frames.count;
    FadeToBlack();
    const pc::Picos spent = pc::M().Now() - t0;
    const pc::Picos frame = FramePeriod13h();
    // The first pass waits a whole frame (the retrace under way is let run out); the work of
    // the last pass comes after its retrace.
    EXPECT_GE(spent, 64 * frame - 1'000'000ULL);
    EXPECT_LT(spent, 65 * frame);
    EXPECT_EQ(frames.count - f0, 64u);
  }
}

TEST(ReadPaletteBlock, GetColourReturnsTheFilesTriples) {
  TempDir dir;
  std::vector<std::uint8_t> file(5000);
  // The values stay within 0 to 63, so they come back from the DAC unchanged. The exception set
  // below is the first red value: 0xC5 & 0x3F = 0x05.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>((i * 7 + 3) % 64);
  file[1234] = 0xC5;  // above 63: the DAC keeps the low six bits
  dir.Write("neonlago.dat", file);
  pc::Config cfg;
  cfg.dosDirectory = dir.str();
  Fresh(cfg);
  SetMode13h();
  TraceLog log(Kinds({pc::TraceKind::Dos}));
  ReadPaletteBlock(1234);
  for (int e = 0; e < 256; ++e) {
    std::uint8_t r, g, b;
    GetColour(static_cast<std::uint8_t>(e), r, g, b);
    const std::size_t at = 1234 + 3 * static_cast<std::size_t>(e);
    ASSERT_EQ((Triple{r, g, b}),
              (Triple{static_cast<std::uint8_t>(file[at] & 0x3F), file[at + 1], file[at + 2]}))
        << e;
  }
  // PalBlue is left holding the last byte read, the blue of entry 255 at 3 * 255 + 2 = 767.
  EXPECT_EQ(Demo().PalBlue, file[1234 + 767]);
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(log.lines.front().fields, "open neonlago.dat");
  EXPECT_EQ(log.lines[1].fields, "seek neonlago.dat 1234");
  EXPECT_EQ(log.lines.back().fields, "close neonlago.dat");
}

TEST(ReadPaletteBlock, MissingOrShortFileEndsTheProgram) {
  TempDir dir;
  pc::Config cfg;
  cfg.dosDirectory = dir.str();
  Fresh(cfg);
  try {
    ReadPaletteBlock(0);
    FAIL() << "no error for a missing file";
  } catch (const pc::RunError& e) {
    EXPECT_EQ(e.number, pc::rterr::FileNotFound);
  }
  dir.Write("neonlago.dat", std::vector<std::uint8_t>(1000, 7));
  Fresh(cfg);
  SetMode13h();
  try {
    // 700 bytes make 233 full triples, entries 0 to 232, and one byte over, so entry 233 never
    // gets all its components.
    ReadPaletteBlock(300);  // 700 bytes there, 768 wanted
    FAIL() << "no error for a short file";
  } catch (const pc::RunError& e) {
    EXPECT_EQ(e.number, pc::rterr::DiskReadError);
  }
  // The entries read before the end were written as they came.
  EXPECT_EQ(Entry(232), (Triple{7, 7, 7}));
  EXPECT_NE(Entry(233), (Triple{7, 7, 7}));
}

}  // namespace

// The beam as a program sees it through input status register 1, and the frames it hands on.
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::FrameGrabber;
using pctest::InstantConfig;
using pctest::kMs;
using pctest::kNs;
using pctest::kUs;

// The exact length of one line of mode 13h: 800 dots at 25.175 MHz, in picoseconds.
constexpr double kLine13h = 800.0 * 1e12 / 25'175'000.0;

struct Edge {
  pc::Picos time;
  bool level;
};

// Polls 3DAh for one whole frame of mode 13h, from one start of the vertical retrace to the next.
struct FramePoll {
  int blankRises = 0;               // rising edges of bit 0
  int blankRisesInRetrace = 0;      // ... of them while bit 3 was high
  std::vector<Edge> retrace;        // edges of bit 3
  pc::Picos firstBlankFall = 0;     // bit 0 falls: line 0 of the frame begins
  pc::Picos start = 0, end = 0;
};

FramePoll PollOneFrame() {
  pctest::WaitRetraceStart();
  FramePoll p;
  p.start = pc::M().Now();
  std::uint8_t last = pc::In8(0x3DA);
  bool sawRetraceEnd = false;
  for (;;) {
    const std::uint8_t s = pc::In8(0x3DA);
    const pc::Picos t = pc::M().Now();
    if ((s & 1) && !(last & 1)) {
      ++p.blankRises;
      if (s & 8) ++p.blankRisesInRetrace;
    }
    if (!(s & 1) && (last & 1) && p.firstBlankFall == 0) p.firstBlankFall = t;
    if ((s & 8) != (last & 8)) {
      p.retrace.push_back({t, (s & 8) != 0});
      if (!(s & 8)) sawRetraceEnd = true;
      if ((s & 8) && sawRetraceEnd) {
        p.end = t;
        return p;
      }
    }
    last = s;
  }
}

TEST(VgaTiming, OneFrameOfMode13hThroughPort3DAh) {
  pc::PowerOn(InstantConfig());
  pctest::SetMode(0x0013);
  const FramePoll p = PollOneFrame();
  // Display enable falls once at the end of each of the 400 displayed lines, never in the retrace.
  EXPECT_EQ(p.blankRises, 400);
  EXPECT_EQ(p.blankRisesInRetrace, 0);
  // Bit 3: high once, for the two sync lines, then low until the next frame's sync.
  ASSERT_EQ(p.retrace.size(), 2u);
  const double high = static_cast<double>(p.retrace[0].time - p.start);
  EXPECT_NEAR(high, 2 * kLine13h, 400.0 * kNs);
  // From the start of line 0 to the start of the sync: 412 lines.
  const double toSync = static_cast<double>(p.end - p.firstBlankFall);
  EXPECT_NEAR(toSync, 412 * kLine13h, 400.0 * kNs);
  // Sync to sync is one frame: 1796/125875 s.
  EXPECT_NEAR(static_cast<double>(p.end - p.start), 1796.0 / 125875.0 * 1e12, 400.0 * kNs);
}

TEST(VgaTiming, DisplayDisabledCoversTheLastFifthOfEveryLine) {
  pc::PowerOn(InstantConfig());
  pctest::SetMode(0x0013);
  pctest::WaitRetraceStart();
  // Wait for line 0 to begin, then time its display and blanking.
  while (pctest::Blank()) {
  }
  const pc::Picos lineStart = pc::M().Now();
  while (!pctest::Blank()) {
  }
  const pc::Picos dispEnd = pc::M().Now();
  while (pctest::Blank()) {
  }
  const pc::Picos next = pc::M().Now();
  EXPECT_NEAR(static_cast<double>(dispEnd - lineStart), 640 / 800.0 * kLine13h, 400.0 * kNs);
  EXPECT_NEAR(static_cast<double>(next - lineStart), kLine13h, 400.0 * kNs);
}

TEST(VgaTiming, Reading3DAhResetsTheAttributeFlipFlop) {
  pc::PowerOn(InstantConfig());
  pctest::SetMode(0x0013);
  pc::In8(0x3DA);
  pc::Out8(0x3C0, 0x33);  // index 13h with bit 5 set
  EXPECT_TRUE(pc::M().vga().AttrFlipFlopData());
  pc::In8(0x3DA);         // back to the index state without writing the data
  EXPECT_FALSE(pc::M().vga().AttrFlipFlopData());
  pc::Out8(0x3C0, 0x33);  // so this is an index again ...
  pc::Out8(0x3C0, 0x04);  // ... and this the data
  EXPECT_EQ(pc::M().vga().Attr(0x13), 0x04);
  // Other reads (3C1h, 3C0h) leave it alone.
  pc::Out8(0x3C0, 0x31);
  pc::In8(0x3C1);
  pc::In8(0x3C0);
  EXPECT_TRUE(pc::M().vga().AttrFlipFlopData());
}

TEST(VgaTiming, Mode13hFrameLastsExactly1796Over125875Seconds) {
  pc::PowerOn(InstantConfig());
  FrameGrabber g(false);
  pc::M().AddObserver(&g);
  pctest::SetMode(0x0013);
  pc::M().vga().SetRendering(false);
  pc::M().Wait(20'000 * kMs);  // 20 virtual seconds
  ASSERT_GT(g.frames.size(), 1000u);
  const std::size_t n = g.frames.size() - 1;
  const pc::Frame& first = g.frames.front();
  const pc::Frame& last = g.frames.back();
  // 1796/125875 s is 14268123138.03... ps: each frame is that long, to within a picosecond.
  const long double exact = 1796.0L * 1e12L / 125875.0L;
  EXPECT_EQ(first.duration, static_cast<pc::Picos>(exact));
  const long double elapsed = static_cast<long double>(last.time - first.time);
  EXPECT_LE(std::abs(static_cast<double>(elapsed - exact * n)), 1.0);
  // Every frame ends exactly where the line arithmetic of the timing puts it, however long the run.
  const pc::VideoTiming& vt = pc::M().vga().Timing();
  const auto displayEnd = [&vt](std::uint64_t line) {
    const pc::Picos len = vt.LineStart(line + 1) - vt.LineStart(line);
    return vt.LineStart(line) + len * vt.activeDots / vt.dotsPerLine;
  };
  const pc::Picos epoch = first.time - displayEnd(399);
  for (std::size_t i = 0; i < g.frames.size(); ++i)
    ASSERT_EQ(g.frames[i].time, epoch + displayEnd(449 * i + 399)) << "frame " << i;
  for (std::size_t i = 1; i < g.frames.size(); ++i) {
    const pc::Picos d = g.frames[i].time - g.frames[i - 1].time;
    ASSERT_TRUE(d == first.duration || d == first.duration + 1) << "frame " << i << ": " << d;
    ASSERT_EQ(g.frames[i].number, g.frames[i - 1].number + 1);
  }
}

// Frames per virtual second and their rasters, by mode.
TEST(VgaTiming, FrameSizesAndRatesByMode) {
  const struct {
    const char* name;
    std::uint16_t ax, bx;  // INT 10h AX (and BX for VBE)
    pc::DisplayMode mode;
    int width, height;
    double hz;
  } cases[] = {
      {"text mode 3", 0x0003, 0, pc::DisplayMode::Text, 720, 400, 28'322'000.0 / (900.0 * 449.0)},
      {"mode 13h", 0x0013, 0, pc::DisplayMode::Mode13h, 320, 400, 125875.0 / 1796.0},
      {"VBE 101h", 0x4F02, 0x0101, pc::DisplayMode::Vesa101, 640, 480, 25'175'000.0 / (800.0 * 525.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::PowerOn(InstantConfig());
    FrameGrabber g;
    pc::M().AddObserver(&g);
    pc::Regs r;
    r.ax = c.ax;
    r.bx = c.bx;
    pc::Intr10(r);
    const pc::Picos t0 = pc::M().Now();
    pc::M().Wait(1000 * kMs);
    // In one virtual second: 70 frames at 70.086 Hz, 59 or 60 at 59.94 Hz.
    ASSERT_FALSE(g.frames.empty());
    const double expectCount = c.hz;  // frames finished in the first second after the mode set
    EXPECT_NEAR(static_cast<double>(g.frames.size()), expectCount, 1.0);
    for (const pc::Frame& f : g.frames) {
      ASSERT_EQ(f.mode, c.mode);
      ASSERT_EQ(f.width, c.width);
      ASSERT_EQ(f.height, c.height);
      ASSERT_EQ(f.rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3);
      ASSERT_GT(f.time, t0);
    }
    // The rate itself, from the frames' times.
    const double span = static_cast<double>(g.frames.back().time - g.frames.front().time) / 1e12;
    EXPECT_NEAR((g.frames.size() - 1) / span, c.hz, 1e-6);
    EXPECT_NEAR(1e12 / static_cast<double>(g.frames.front().duration), c.hz, 1e-6);
    // The 4:3 picture: width * aspectNum : height * aspectDen is 4:3.
    const pc::Frame& f = g.frames.front();
    EXPECT_EQ(3 * f.width * f.aspectNum, 4 * f.height * f.aspectDen);
  }
}

TEST(VgaTiming, RatesAre70086And5994HzOverManySeconds) {
  const struct {
    std::uint16_t ax, bx;
    std::size_t framesIn100s;
  } cases[] = {{0x0013, 0, 7008}, {0x4F02, 0x0101, 5994}};
  for (const auto& c : cases) {
    pc::PowerOn(InstantConfig());
    FrameGrabber g(false);
    pc::M().AddObserver(&g);
    pc::Regs r;
    r.ax = c.ax;
    r.bx = c.bx;
    pc::Intr10(r);
    pc::M().vga().SetRendering(false);
    pc::M().Wait(100'000 * kMs);
    EXPECT_EQ(g.frames.size(), c.framesIn100s) << "AX=" << std::hex << c.ax;
  }
}

TEST(VgaTiming, ModeSetStartsAFreshFrame) {
  pc::PowerOn(InstantConfig());
  FrameGrabber g(false);
  pc::M().AddObserver(&g);
  pc::M().Wait(5 * kMs);  // part of a text frame
  const pc::Picos t = pc::M().Now();
  pctest::SetMode(0x0013);
  pctest::RunFrames(g, 1);
  ASSERT_EQ(g.frames.size(), 1u) << "the text frame cut short by the mode set is not handed on";
  // 399 lines and the display part of line 399 after the registers were loaded, which is a few
  // port writes into the BIOS call.
  const double after = static_cast<double>(g.frames[0].time - t) - (399 + 0.8) * kLine13h;
  EXPECT_GE(after, 0.0);
  EXPECT_LT(after, 100.0 * kUs);
  EXPECT_EQ(g.frames[0].mode, pc::DisplayMode::Mode13h);
}

TEST(VgaTiming, FramesKeepComingWhileTheProgramWaits) {
  pc::PowerOn(InstantConfig());
  FrameGrabber g(false);
  pc::M().AddObserver(&g);
  pctest::SetMode(0x0013);
  pc::DOS().Delay(1000);
  EXPECT_NEAR(static_cast<double>(g.frames.size()), 70.0, 1.0);
  const std::size_t before = g.frames.size();
  // A key read that waits half a second for a scheduled key.
  pc::M().ScheduleKey(pc::M().Now() + 500 * kMs, {'x', 0x2D});
  EXPECT_EQ(pc::DOS().ReadKey(), 'x');
  EXPECT_NEAR(static_cast<double>(g.frames.size() - before), 35.0, 1.0);
}

TEST(VgaTiming, StatusBitsFollowTheBeamInEveryMode) {
  // 480-line mode: 525 lines, sync at 490..491; text: 449 lines, sync 412..413.
  const struct {
    std::uint16_t ax, bx;
    int rises;
    double line;
    int syncLine;
  } cases[] = {{0x0003, 0, 400, 900.0 * 1e12 / 28'322'000.0, 412},
               {0x4F02, 0x0101, 480, 800.0 * 1e12 / 25'175'000.0, 490}};
  for (const auto& c : cases) {
    pc::PowerOn(InstantConfig());
    pc::Regs r;
    r.ax = c.ax;
    r.bx = c.bx;
    pc::Intr10(r);
    const FramePoll p = PollOneFrame();
    EXPECT_EQ(p.blankRises, c.rises) << std::hex << c.ax;
    ASSERT_EQ(p.retrace.size(), 2u);
    EXPECT_NEAR(static_cast<double>(p.retrace[0].time - p.start), 2 * c.line, 400.0 * kNs);
    EXPECT_NEAR(static_cast<double>(p.end - p.firstBlankFall), c.syncLine * c.line, 400.0 * kNs);
  }
}

}  // namespace

// The VESA pictures: the finished frame against the file, the black reading, the holds per
// speed class and the escape key around the keyboard lock.
#include <gtest/gtest.h>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "effects/pictures/tests/crawl_fixture.h"
#include "effects/pictures/vesa_picture.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace crawl_test {
namespace {

constexpr pc::Picos kMs = 1'000'000'000ULL;

// Keeps the last frame and, for each frame, its time and whether it was all black.
struct FrameWatch : pc::Observer {
  pc::Frame last;
  struct Seen {
    pc::Picos time;
    pc::DisplayMode mode;
    bool black;
  };
  std::vector<Seen> seen;
  void OnFrame(const pc::Frame& f) override {
    bool black = true;
    for (std::uint8_t v : f.rgb)
      if (v != 0) {
        black = false;
        break;
      }
    seen.push_back({f.time, f.mode, black});
    last = f;
  }
};

TEST_F(CrawlFixture, FirstPictureShowsThroughItsPaletteOnlyWhenComplete) {
  Power("486dx2-66", 3);
  FrameWatch watch;
  TraceLog trace;
  pc::M().AddObserver(&watch);
  pc::M().SetTracer(&trace, static_cast<std::uint32_t>(pc::TraceKind::Dos));
  const assets::Region& pic = assets::RegionNo(3);
  const assets::Region& pal = assets::RegionNo(4);
  ShowVesaPicture(pic.offset, pal.offset);
  const pc::Picos paletteRead = trace.First("dos", "seek neonlago.dat 338944");
  const pc::Picos done = pc::M().Now();
  pc::M().Wait(40 * kMs);  // two whole frames after the palette

  // While the 307200 bytes are read, every finished frame is black.
  int readingFrames = 0;
  for (const auto& s : watch.seen) {
    if (s.mode != pc::DisplayMode::Vesa101 || s.time >= paletteRead) continue;
    ++readingFrames;
    EXPECT_TRUE(s.black) << "frame at " << s.time / kMs << " ms shows colour before the palette";
  }
  EXPECT_GT(readingFrames, 60) << "reading byte by byte takes seconds on this machine";

  // The DAC holds the block; the last frame is the picture through it, pixel for pixel.
  const pc::Dac& dac = pc::M().vga().dac();
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(dac.Entry(static_cast<std::uint8_t>(e))[c], FileByte(pal.offset + 3 * e + c)) << e;
  const pc::Frame& f = watch.last;
  ASSERT_EQ(f.mode, pc::DisplayMode::Vesa101);
  ASSERT_GT(f.time, done);
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (FrameRgb(f, x, y) != dac.Rgb(FileByte(pic.offset + 640 * y + x)) && ++wrong < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
  EXPECT_EQ(wrong, 0);
  // The last pixel is the palette's first byte: entry 0's red level.
  EXPECT_EQ(FileByte(pic.offset + 307199), kSharedByte);
  EXPECT_EQ(dac.Entry(0)[0], kSharedByte);
  EXPECT_EQ(FrameRgb(f, 639, 479), dac.Rgb(kSharedByte));
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

// The hold from the palette's close to the fade's first palette read, and the fade itself.
struct HoldCase {
  int speedClass;
  bool surprise;
  int passes;  // HoldCount + 1
};

class PictureHold : public CrawlFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(PictureHold, LastsItsPassesOfTenMillisecondsThenFades) {
  const HoldCase& c = GetParam();
  Power("instant", c.speedClass);
  pc::M().vga().SetRendering(false);
  TraceLog trace;
  pc::M().SetTracer(&trace, static_cast<std::uint32_t>(pc::TraceKind::Dos) | static_cast<std::uint32_t>(pc::TraceKind::Out),
                    {0x3C7});
  if (!c.surprise) LoadBigFontA();
  const pc::Picos start = pc::M().Now();
  if (c.surprise) SurprisePicture();
  else FirstVesaPicture();
  const pc::Picos end = pc::M().Now();

  const std::string palette = std::to_string(assets::RegionNo(c.surprise ? 16 : 4).offset);
  const std::size_t seek = trace.Index("dos", "seek neonlago.dat " + palette);
  ASSERT_LT(seek, trace.lines.size());
  const pc::Picos holdStart = trace.First("dos", "close", seek);
  const pc::Picos fadeStart = trace.First("outb", "3C7", seek);
  ASSERT_LT(fadeStart, end);
  const pc::Picos hold = fadeStart - holdStart;
  EXPECT_GE(hold, c.passes * 10 * kMs);
  EXPECT_LT(hold, c.passes * 10 * kMs + 20 * kMs);
  // 64 retraces at 59.94 Hz.
  EXPECT_NEAR(static_cast<double>(end - fadeStart) / kMs, 64 * 16.683, 17.0);
  EXPECT_EQ(Demo().HoldCount, c.passes - 1);
  RecordProperty("virtual_ms", std::to_string((end - start) / kMs));
  EXPECT_TRUE(pc::DOS().Blocks().empty()) << "S2 releases font A's buffer; S14 holds nothing";
}

INSTANTIATE_TEST_SUITE_P(BySpeedClass, PictureHold,
                         ::testing::Values(HoldCase{1, false, 1001}, HoldCase{2, false, 2001}, HoldCase{3, false, 3001},
                                           HoldCase{1, true, 3001}, HoldCase{2, true, 4001}, HoldCase{3, true, 5001}),
                         [](const auto& p) {
                           return std::string(p.param.surprise ? "Surprise" : "First") + "Class" +
                                  std::to_string(p.param.speedClass);
                         });

TEST_F(CrawlFixture, EscapeWaitingBeforeTheLockEndsTheShowAtTheFirstPoll) {
  Power("instant", 1);
  TraceLog trace;
  pc::M().SetTracer(&trace, static_cast<std::uint32_t>(pc::TraceKind::Dos) | static_cast<std::uint32_t>(pc::TraceKind::Key) |
                                static_cast<std::uint32_t>(pc::TraceKind::Exit));
  LoadBigFontA();
  pc::M().TypeKey(kEsc);
  try {
    FirstVesaPicture();
    FAIL() << "the show went on";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 0);
  }
  // Picture and palette were read, then one 10 ms pass, then the poll took the key.
  const std::size_t palette = trace.Index("dos", "seek neonlago.dat 338944");
  ASSERT_LT(palette, trace.lines.size());
  const pc::Picos closed = trace.First("dos", "close", palette);
  const std::size_t read = trace.Index("key", "011B read");
  ASSERT_LT(read, trace.lines.size());
  EXPECT_GT(read, palette);
  const pc::Picos wait = trace.lines[read].time - closed;
  EXPECT_GE(wait, 10 * kMs);
  EXPECT_LT(wait, 11 * kMs);
  // Font A's buffer went back before the exit.
  const std::size_t freed = trace.Index("dos", "free 15872", read);
  EXPECT_LT(freed, trace.lines.size());
  EXPECT_EQ(Demo().LastKey, 27);
}

TEST_F(CrawlFixture, KeysAfterTheLockAreLostAndOtherKeysAreDropped) {
  // A key typed during the hold never reaches the queue; a waiting non-escape key is read and
  // the hold goes on.
  Power("instant", 1);
  pc::M().vga().SetRendering(false);
  LoadBigFontA();
  pc::M().TypeKey({'a', 0x1E});
  pc::M().ScheduleKey(pc::M().Now() + 3000 * kMs, kEsc);
  EXPECT_NO_THROW(FirstVesaPicture());
  EXPECT_EQ(Demo().LastKey, 'a');
  EXPECT_EQ(pc::M().QueuedKeys(), 0u);
  EXPECT_TRUE(pc::M().Irq1Masked());
}

TEST_F(CrawlFixture, TheSurpriseDoesNotPoll) {
  Power("instant", 1);
  pc::M().vga().SetRendering(false);
  pc::M().TypeKey(kEsc);
  EXPECT_NO_THROW(SurprisePicture());
  EXPECT_EQ(pc::M().QueuedKeys(), 1u);
  EXPECT_EQ(Demo().LastKey, 0);
}

}  // namespace
}  // namespace crawl_test

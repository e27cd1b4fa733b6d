// The four copper variations: their pages (stencil, diamonds, rings, curtain), what the bars may
// light while they run, the S9 picture standing while the ring page is drawn, and the roll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>

#include "display/lines.h"
#include "display/mode13h.h"
#include "effects/starcopper/copper_bars.h"
#include "effects/starcopper/copper_variations.h"
#include "effects/starcopper/page_move.h"
#include "effects/starcopper/tests/starcopper_fixture.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace starcopper_test {
namespace {

// Reads the DAC as it stands at the moment of the call. Inside a frame hook that is the state when
// the frame ended, which need not be what every row of it was drawn with.
bool Black(int e) { return Dac(e) == std::array<std::uint8_t, 3>{0, 0, 0}; }

// The copper frame loop has begun: its first bars moved BarPhase on (the phase starts at 0 and
// nothing before the loop in these tests moves it).
bool InCopperLoop(const pc::Frame& f) {
  // A held page is part of the test, so frames after the scene has released its memory are not
  // counted. FrameIndex and BarPhase must both be 0 beforehand, which PowerOnFor does not visibly
  // promise for a second scene on the same machine.
  return f.mode == pc::DisplayMode::Mode13h && !(Demo().FrameIndex == 0 && BarPhase() == 0) && !pc::DOS().Blocks().empty();
}

// Needs a powered-on machine. The page stays allocated in Demo().PageA, so a caller that goes on
// to run a whole scene has to release it first.
void FreshPage() {
  SetMode13h();
  AllocPage(Demo().PageA);
  ClearPage(Demo().PageA.seg);
}

TEST(StencilBars, RowsInTheirOwnColoursBehindTheStencil) {
  PowerOnFor("instant");
  FreshPage();
  DrawStencilPage();
  const std::uint16_t page = Demo().PageA.seg;
  // A window pixel holds its own row number, so each row can be lit through its own DAC entry; the
  // rest share one colour. At y = 57, for example, x = 0 holds 57 and x = 40 holds kStencilColour.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(Page(page, x, y), StencilByte(x, y) == kStencilWindow ? y : kStencilColour) << x << "," << y;
  EXPECT_TRUE(Black(kStencilColour));
  EXPECT_EQ(pc::DOS().OpenFiles(), 0u);
}

TEST(StencilBars, BarsShowOnlyThroughTheWindowsBetweenRowsOneAnd189) {
  PowerOnFor("instant");
  bool sawFirst = false;
  int loopFrames = 0;
  FrameHook hook([&](const pc::Frame& f) {
    if (!InCopperLoop(f)) return;
    ++loopFrames;
    ASSERT_TRUE(Black(0));
    ASSERT_TRUE(Black(kStencilColour));
    for (int y = 0; y < 200; ++y) {
      const bool neverLit = y == 0 || y >= 190;
      // Both sides of the block edges at 40 and 80 are sampled. Columns 0, 39 and 80 are windows;
      // 40, 79, 159, 200 and 319 are solid.
      for (int x : {0, 39, 40, 79, 80, 159, 200, 319}) {
        const bool window = StencilByte(x, y) == kStencilWindow;
        if (!window || neverLit) {
          // Mode 13h shows each of its 200 rows on two frame lines, hence 2 * y.
          ASSERT_EQ(FrameRgb(f, x, 2 * y), 0u) << x << "," << y;
        }
      }
    }
    // The first frame after the first bars: BarPhase has moved to 1, the loop waits for frame 2.
    if (!sawFirst && Demo().FrameIndex == 1 && BarPhase() == 1) {
      sawFirst = true;
      // First and last row of each lit band, both included: 91..99 is nine rows, 155..162 only
      // eight.
      const int rows[][2] = {{91, 99}, {109, 117}, {125, 133}, {141, 149}, {155, 162}, {166, 174}};
      std::set<int> lit;
      for (auto& r : rows)
        for (int y = r[0]; y <= r[1]; ++y) lit.insert(y);
      for (int y = 0; y < 200; ++y) {
        // Column 0 lies in a window, so its colour is that of DAC entry y.
        const std::uint32_t rgb = FrameRgb(f, 0, 2 * y);
        if (lit.count(y)) EXPECT_NE(rgb, 0u) << "row " << y;
        else EXPECT_EQ(rgb, 0u) << "row " << y;
        EXPECT_EQ(FrameRgb(f, 0, 2 * y + 1), rgb);
      }
      EXPECT_EQ(FrameRgb(f, 0, 2 * 95), 0xFF0000u) << "the middle of the red bar is full red";
    }
  });
  // The scene runs to its end inside the call and the hook fires from within it. The hook refers
  // to locals of this test, so it must be removed before they go away.
  pc::M().AddObserver(&hook);
  StencilBars();
  pc::M().RemoveObserver(&hook);
  // Guards against an empty pass: had the hook never met the first frame, none of its row checks
  // would have run.
  EXPECT_TRUE(sawFirst);
  EXPECT_GE(loopFrames, 500);
  EXPECT_EQ(Demo().FrameIndex, kCopperFrames - 1);
  // The phase moves one step per frame from 0 and wraps at 128, whereas FrameIndex stops at the
  // last frame's index.
  EXPECT_EQ(BarPhase(), kCopperFrames % 128);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
}

TEST(DiamondTunnel, EightyNestedDiamondsEachInItsColour) {
  PowerOnFor("instant");
  FreshPage();
  DrawDiamondPage();
  const std::uint16_t page = Demo().PageA.seg;
  std::set<int> colours;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // Diamond i is the ring |x - 150| + |y - 90| = 90 - i.
      const int i = 90 - (std::abs(x - 150) + std::abs(y - 90));
      // Diamond 1 is the outermost, at distance 89 from the centre, and diamond 80 the innermost,
      // at distance 10. Pixels nearer than 10 or farther than 89 stay 0.
      ASSERT_EQ(Page(page, x, y), i >= 1 && i <= 80 ? i : 0) << x << "," << y;
      colours.insert(Page(page, x, y));
    }
  // Eighty diamonds and the background 0.
  EXPECT_EQ(colours.size(), 81u);
  EXPECT_EQ(Page(page, 61, 90), 1);
  EXPECT_EQ(Page(page, 150, 1), 1);
  EXPECT_EQ(Page(page, 140, 90), 80);
  EXPECT_EQ(Page(page, 150, 100), 80);
}

TEST(DiamondTunnel, OnlyDiamondEntriesEverLight) {
  PowerOnFor("instant");
  std::set<int> everLit;
  int frames = 0;
  FrameHook hook([&](const pc::Frame& f) {
    if (!InCopperLoop(f)) return;
    ++frames;
    for (int e = 0; e < 256; ++e)
      if (!Black(e)) everLit.insert(e);
    // Every lit pixel of the frame is a diamond's.
    for (int y = 0; y < 200; y += 3)
      for (int x = 0; x < 320; ++x)
        if (FrameRgb(f, x, 2 * y) != 0) {
          // The colour number comes from video memory, since the frame holds only RGB, from which
          // the entry cannot be told.
          const int c = Screen(x, y);
          ASSERT_TRUE(c >= 1 && c <= 80) << x << "," << y << " colour " << c;
        }
  });
  pc::M().AddObserver(&hook);
  DiamondTunnel();
  pc::M().RemoveObserver(&hook);
  EXPECT_GE(frames, 500);
  ASSERT_FALSE(everLit.empty());
  EXPECT_GE(*everLit.begin(), 1);
  // One entry past the last diamond is allowed: no pixel of the page holds 81, so lighting it
  // shows nothing.
  EXPECT_LE(*everLit.rbegin(), 81);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
}

TEST(RingTunnel, EightyRingsRadiusInColour) {
  PowerOnFor("instant");
  FreshPage();
  DrawRingPage();
  const std::uint16_t page = Demo().PageA.seg;
  std::set<int> colours;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const int c = Page(page, x, y);
      colours.insert(c);
      // Background pixels have no radius to check; they include any gaps between neighbouring
      // circles.
      if (c == 0) continue;
      const double d = std::hypot(x - 160.0, y - 100.0);
      // Rounding x and y moves a point by at most half a pixel each way, at most sqrt(0.5) =
      // 0.7071 in all, so 0.71 is just enough.
      ASSERT_LE(std::abs(d - c), 0.71) << x << "," << y << " colour " << c;
    }
  EXPECT_EQ(colours.size(), 81u);
  for (int r = 1; r <= 80; ++r) {
    EXPECT_EQ(Page(page, 160 + r, 100), r);
    EXPECT_EQ(Page(page, 160, 100 - r), r);
  }
}

// S9 then the ring tunnel's frames of S10, on each real machine: the picture stands while the page is drawn,
// then fades; in the frames, entries 82..255 never light.
class RingScenes : public ::testing::TestWithParam<const char*> {};

TEST_P(RingScenes, PictureStandsExactlyWhileThePageIsDrawnThenTheRingsRun) {
  // How long the ring page takes on its own, on a fresh machine of the same kind.
  PowerOnFor(GetParam());
  // The emulated clock is measured, so the result does not depend on the speed of the host.
  const pc::Picos p0 = pc::M().Now();
  PrepareRingPage();
  const pc::Picos preparation = pc::M().Now() - p0;

  PowerOnFor(GetParam());
  TraceLog trace;
  // Port 3DA is the VGA status register and 3C7 the DAC read index. The order of their first uses
  // marks where the fade begins.
  pc::M().SetTracer(&trace, Traced(pc::TraceKind::Dos) | Traced(pc::TraceKind::In) | Traced(pc::TraceKind::Out),
                    {0x3DA, 0x3C7});
  struct Seen {
    pc::Picos time;
    bool picture;
  };
  std::vector<Seen> vesaFrames;
  FrameHook hook([&](const pc::Frame& f) {
    if (f.mode != pc::DisplayMode::Vesa101) return;
    const pc::Dac& dac = pc::M().vga().dac();
    bool picture = true;
    // The asset palette's levels run from 1 to 62, so no entry is black, not even entry 0 at pixel
    // (0, 0). A black pixel therefore means the picture is not up.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 240}, {17, 401}})
      if (FrameRgb(f, x, y) != dac.Rgb(SecondPictureByte(x, y)) || FrameRgb(f, x, y) == 0) picture = false;
    vesaFrames.push_back({f.time, picture});
  });
  pc::M().AddObserver(&hook);
  SecondVesaPicture();
  pc::M().SetTracer(nullptr, 0);

  // Each search starts where the last one ended: the seek to the palette, the close after it, then
  // the first status read.
  const std::size_t paletteSeek = trace.Index("dos", "seek neonlago.dat " + std::to_string(assets::RegionNo(12).offset));
  const std::size_t close = trace.Index("dos", "close", paletteSeek);
  const std::size_t fade = trace.Index("inb", "3DA", close);
  // Index returns lines.size() when nothing matches, and a later search from there does the same.
  // This one check covers all three and makes the indexing below valid.
  ASSERT_LT(fade, trace.lines.size());
  const pc::Picos shown = trace.lines[close].time;
  const pc::Picos fadeStart = trace.lines[fade].time;
  // Nothing but the preparation (and the fade's own call) between the palette and the fade.
  EXPECT_GE(fadeStart - shown, preparation);
  // The slack is 5,000,000 ps, or 5 microseconds.
  EXPECT_LT(fadeStart - shown, preparation + 5'000'000ULL);
  EXPECT_GT(preparation, 1000 * kMs) << "80 circles of 1281 points take seconds";
  // Also holds when 3C7 is never written, because Index then returns lines.size().
  EXPECT_EQ(trace.Index("outb", "3C7", close) > fade, true);
  int standing = 0;
  for (const Seen& s : vesaFrames) {
    // A frame ending within 20 ms of the palette may have been partly scanned out before it, so it
    // is left out.
    if (s.time <= shown + 20 * kMs || s.time >= fadeStart) continue;
    EXPECT_TRUE(s.picture) << "frame at " << (s.time - shown) / kMs << " ms after the palette";
    ++standing;
  }
  EXPECT_GT(standing, 50);
  std::printf("S9 picture up %.3f s before its fade on %s (ring page %.3f s)\n",
              static_cast<double>(fadeStart - shown) / pc::kPicosPerSecond, GetParam(),
              static_cast<double>(preparation) / pc::kPicosPerSecond);
  // The fade ends in black, the page is kept for S10.
  for (int e = 1; e < 256; ++e) ASSERT_TRUE(Black(e)) << e;
  // The one block still held is the ring page, which RingTunnel draws from below.
  ASSERT_EQ(pc::DOS().Blocks().size(), 1u);
  EXPECT_EQ(Demo().WaveTable[32], 72);

  // The ring tunnel's frames.
  int frames = 0;
  std::set<int> everLit;
  // Both go back to 0 so that InCopperLoop again skips the frames before the first bars.
  Demo().FrameIndex = 0;
  BarPhase() = 0;
  FrameHook rings([&](const pc::Frame& f) {
    if (!InCopperLoop(f)) return;
    ++frames;
    for (int e = 0; e < 256; ++e)
      if (!Black(e)) everLit.insert(e);
  });
  pc::M().RemoveObserver(&hook);
  pc::M().AddObserver(&rings);
  RingTunnel();
  pc::M().RemoveObserver(&rings);
  EXPECT_GE(frames, 600);
  EXPECT_EQ(Demo().FrameIndex, kRingFrames - 1);
  ASSERT_FALSE(everLit.empty());
  EXPECT_GE(*everLit.begin(), 1);
  EXPECT_LE(*everLit.rbegin(), 81) << "entries 82..255 stay black";
  EXPECT_TRUE(pc::DOS().Blocks().empty());
}

INSTANTIATE_TEST_SUITE_P(Machines, RingScenes, ::testing::Values("386dx40", "486dx40", "486dx2-66"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "486dx2-66" becomes "486dx2_66".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(WavyCurtain, SheetOfWavyColumns) {
  PowerOnFor("instant");
  FillCurtainWave();
  // One sine period of height 4 about 20, rounded: entry 1 is 20 + 4 * sin(22.5 degrees) = 21.53,
  // so 22.
  const std::uint8_t period[16] = {20, 22, 23, 24, 24, 24, 23, 22, 20, 18, 17, 16, 16, 16, 17, 18};
  for (int i = 0; i < 128; ++i) ASSERT_EQ(Demo().InnerWave[i], period[i % 16]) << i;
  FreshPage();
  DrawCurtainPage();
  const std::uint16_t page = Demo().PageA.seg;
  for (int y = 0; y < 200; ++y) {
    const int start = period[y % 16];
    if (y % 8 == 0) {
      EXPECT_EQ(start, 20);
    } else if (y % 16 >= 3 && y % 16 <= 5) {
      EXPECT_EQ(start, 24);
    } else if (y % 16 >= 11 && y % 16 <= 13) {
      EXPECT_EQ(start, 16);
    }
    for (int x = 0; x < 320; ++x) {
      // Each row holds colours 0..255 from its start onwards. Starts lie between 16 and 24, so the
      // last column used is 24 + 255 = 279 and both margins stay 0.
      const int c = x - start;
      ASSERT_EQ(Page(page, x, y), c >= 0 && c <= 255 ? c : 0) << x << "," << y;
    }
    for (int x = 0; x <= 15; ++x) ASSERT_EQ(Page(page, x, y), 0);
    for (int x = 280; x <= 319; ++x) ASSERT_EQ(Page(page, x, y), 0);
  }
}

TEST(WavyCurtain, RollMovesEveryRowUpAndRowZeroToTheBottom) {
  PowerOnFor("instant");
  FreshPage();
  const std::uint16_t page = Demo().PageA.seg;
  // Since 11 is odd, y * 11 differs modulo 256 for all 200 rows, so a misplaced row cannot pass
  // for another.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) SetPage(page, x, y, static_cast<std::uint8_t>(x * 7 + y * 11));
  SetPage(page, 0, 200, 99);  // past the page: untouched
  RollPageUp(page);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(Page(page, x, y), static_cast<std::uint8_t>(x * 7 + ((y + 1) % 200) * 11)) << x << "," << y;
  EXPECT_EQ(Page(page, 0, 200), 99);
  // With the roll above this makes 200, a full turn back to the start.
  for (int i = 0; i < 199; ++i) RollPageUp(page);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(Page(page, x, y), static_cast<std::uint8_t>(x * 7 + y * 11));
}

// How far the page stands rolled against the fresh curtain (0..199); the seam where row 199
// meets row 0 makes it unique.
int RolledBy(const std::vector<std::uint8_t>& fresh, std::uint16_t page) {
  // The wave repeats every 16 rows, but 200 is 12 * 16 + 8, so the phase jumps by half a period at
  // the seam and only one k can fit.
  for (int k = 0; k < 200; ++k) {
    bool same = true;
    for (int y = 0; y < 200 && same; ++y)
      for (int x = 16; x < 280 && same; x += 7) same = Page(page, x, y) == fresh[((y + k) % 200) * 320 + x];
    if (same) return k;
  }
  // No rotation fits, so the page is not a whole-row roll of the fresh sheet.
  return -1;
}

struct RollCase {
  std::uint8_t speedClass;
  int rowsPerFrame;
};
// The cast prints a number; a uint8_t would go out as a character.
void PrintTo(const RollCase& c, std::ostream* os) { *os << "SpeedClass " << int(c.speedClass); }

class CurtainRoll : public ::testing::TestWithParam<RollCase> {};

TEST_P(CurtainRoll, RowsPerFrameBySpeedClass) {
  const RollCase& c = GetParam();
  PowerOnFor("instant", c.speedClass);
  // The fresh sheet as the scene draws it, for comparison.
  FreshPage();
  FillCurtainWave();
  DrawCurtainPage();
  std::vector<std::uint8_t> fresh(64000);
  // Copied out because the page is given back before the scene runs.
  for (int i = 0; i < 64000; ++i) fresh[i] = pc::M().PeekLinear(pc::Linear(Demo().PageA.seg, 0) + i);
  ReleasePage(Demo().PageA);

  TraceLog trace;
  pc::M().SetTracer(&trace, Traced(pc::TraceKind::Out), {0x3C8});
  std::vector<int> rolled;
  FrameHook hook([&](const pc::Frame& f) {
    if (f.mode == pc::DisplayMode::Mode13h && Demo().FrameIndex > 0 && Demo().FrameIndex < 40 && !pc::DOS().Blocks().empty())
      rolled.push_back(RolledBy(fresh, Demo().PageA.seg));
  });
  pc::M().AddObserver(&hook);
  WavyCurtain();
  pc::M().RemoveObserver(&hook);
  // Read after the scene has ended: the checks below rely on PageA.seg still naming the page and
  // its bytes staying as the last roll left them.
  const std::uint16_t page = Demo().PageA.seg;
  // The count ends on the last row's zero-based index: 1, 2 or 3 for 2, 3 or 4 rows.
  EXPECT_EQ(Demo().HoldCount, c.rowsPerFrame - 1);
  // 601 frames of 108 bar entries each, after the black palette.
  EXPECT_EQ(trace.lines.size(), 256u + kRingFrames * 108u);
  // 601 * r rows in all: 601 = 3 * 200 + 1, so the page ends r rows on.
  EXPECT_EQ(RolledBy(fresh, page), (kRingFrames * c.rowsPerFrame) % 200);
  ASSERT_GE(rolled.size(), 10u);
  // Adding 200 keeps a step across the seam positive: from 198 to 1 is (1 - 198 + 200) % 200 = 3
  // rows.
  for (std::size_t i = 1; i < rolled.size(); ++i) EXPECT_EQ((rolled[i] - rolled[i - 1] + 200) % 200, c.rowsPerFrame);
  // The screen shows the page as the last copy left it.
  for (int off = 0; off < 64000; ++off) ASSERT_EQ(ScreenAt(off), pc::M().PeekLinear(pc::Linear(page, 0) + off));
  std::printf("SpeedClass %d: %d rows rolled\n", c.speedClass, kRingFrames * c.rowsPerFrame);
}

INSTANTIATE_TEST_SUITE_P(Curtain, CurtainRoll,
                         ::testing::Values(RollCase{3, 2}, RollCase{2, 3}, RollCase{1, 4}),
                         [](const ::testing::TestParamInfo<RollCase>& p) { return "Class" + std::to_string(p.param.speedClass); });

}  // namespace
}  // namespace starcopper_test

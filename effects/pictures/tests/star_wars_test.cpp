// The perspective crawl: the floor mapping on a known pattern, the feed of the scroll buffer,
// and the whole scene (stars, palette, text pages, frame counts, polls, release and fade).
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "effects/pictures/star_wars.h"
#include "effects/pictures/tests/crawl_fixture.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"
#include "state/speed_class.h"

namespace crawl_test {
namespace {

constexpr std::uint8_t kUntouched = 0xFF;
// PageA pattern: never 0xFF, and neighbouring offsets differ.
std::uint8_t Pattern(std::uint32_t offset) { return static_cast<std::uint8_t>(offset % 251); }

bool InTrapezoid(int x, int y) {
  if (y < 120 || y > 197) return false;
  const int half = 2 * (y - 119);
  return x >= 159 - half && x <= 159 + half;
}

class Floor : public CrawlFixture {
 protected:
  void SetUp() override {
    CrawlFixture::SetUp();
    Power("instant", 3);
    SetMode13h();
    AllocPage(Demo().PageA);
    for (std::uint32_t o = 0; o < 64000; ++o) {
      PokePage(Demo().PageA.seg, o, Pattern(o));
      PokePage(ScreenSeg, o, kUntouched);
    }
  }
};

TEST_F(Floor, RowsTakeTheListedSourceColumns) {
  RenderPerspective();
  struct Case {
    int x, y;
    int bufferRow, sourceColumn;  // a negative column is read from the end of the row above
  } cases[] = {
      // q = 20: five pixels from buffer row 40.
      {157, 120, 40, -6}, {158, 120, 40, 74}, {159, 120, 40, 153}, {160, 120, 40, 233}, {161, 120, 40, 313},
      // q = 97: the widest row from buffer row 196.
      {3, 197, 196, -6}, {158, 197, 196, 153}, {159, 197, 196, 153}, {160, 197, 196, 154}, {315, 197, 196, 313},
      // q = 51, t = 2.5: 151.5 -> 152, 155.5 -> 156, 146.5 -> 146, 160.5 -> 160 (halves to even).
      {158, 151, 103, 152}, {160, 151, 103, 156}, {156, 151, 103, 146}, {162, 151, 103, 160}, {159, 151, 103, 153},
      // q = 83, t = 1.25: r = 2 gives 151.5 and 155.5, r = 6 gives 146.5 and 160.5.
      {157, 183, 168, 152}, {161, 183, 168, 156}, {153, 183, 168, 146}, {165, 183, 168, 160},
      // At r = 0 the left write (column 154) is overwritten by the right one (column 153).
      {159, 183, 168, 153},
  };
  for (const Case& c : cases) {
    const std::uint32_t src = static_cast<std::uint32_t>(320 * c.bufferRow + c.sourceColumn);
    EXPECT_EQ(ScreenByte(c.x, c.y), Pattern(src)) << "(" << c.x << ", " << c.y << ") from column " << c.sourceColumn;
  }
}

TEST_F(Floor, WritesTheTrapezoidAndNothingElse) {
  RenderPerspective();
  int written = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool touched = ScreenByte(x, y) != kUntouched;
      if (touched != InTrapezoid(x, y)) {
        ADD_FAILURE() << "(" << x << ", " << y << ") " << (touched ? "written" : "left alone");
        return;
      }
      written += touched;
    }
  EXPECT_EQ(written, 12402);  // 6240 column positions, two pixels each but one at r = 0
  // Row 197 spans columns 3..315.
  for (int x : {0, 1, 2, 316, 317, 318, 319}) EXPECT_EQ(ScreenByte(x, 197), kUntouched) << x;
  for (int x : {3, 315}) EXPECT_NE(ScreenByte(x, 197), kUntouched) << x;
}

// The feed: after `frames` frames the buffer's bottom holds the text page's first rows.
struct FeedCase {
  int speedClass;
  int frames;
  int rowsFed;  // rows of the text page in the buffer, ending at buffer row 199
};

class Feed : public CrawlFixture, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(Feed, TextRowsEnterAtTheBottomAndMoveUp) {
  const FeedCase& c = GetParam();
  Power("instant", c.speedClass);
  SetMode13h();
  AllocPage(Demo().PageA);
  AllocPage(Demo().PageB);
  ClearPage(Demo().PageA.seg);
  auto textByte = [](int row, int col) { return static_cast<std::uint8_t>(1 + (row * 3 + col) % 250); };
  for (int row = 0; row < 200; ++row)
    for (int col = 0; col < 320; ++col) PokePage(Demo().PageB.seg, 320 * row + col, textByte(row, col));
  for (int a = 0; a < c.frames; ++a) StarWarsFrame(static_cast<std::uint16_t>(a));
  const int firstTextRow = 200 - c.rowsFed;
  for (int row = 0; row < 200; ++row)
    for (int col = 0; col < 320; col += 3) {
      const std::uint8_t want = row < firstTextRow ? 0 : textByte(row - firstTextRow, col);
      ASSERT_EQ(PageByte(Demo().PageA.seg, 320 * row + col), want) << "buffer row " << row << " column " << col;
    }
}

INSTANTIATE_TEST_SUITE_P(BySpeedClass, Feed,
                         ::testing::Values(
                             // Fast: 2 rows a frame; text row 199 is in buffer row 199 after frame 99.
                             FeedCase{3, 100, 200}, FeedCase{3, 99, 198}, FeedCase{3, 1, 2},
                             // Slow and Medium: 6 rows a frame, 33 frames feed rows 0..197.
                             FeedCase{1, 33, 198}, FeedCase{2, 33, 198}, FeedCase{2, 1, 6}),
                         [](const auto& p) {
                           return "Class" + std::to_string(p.param.speedClass) + "Frames" +
                                  std::to_string(p.param.frames);
                         });

TEST_F(CrawlFixture, FastFeedReachesTheNearEdgeTwoFramesAfterEntering) {
  Power("instant", 3);
  SetMode13h();
  AllocPage(Demo().PageA);
  AllocPage(Demo().PageB);
  ClearPage(Demo().PageA.seg);
  ClearPage(Demo().PageB.seg);
  for (int col = 0; col < 320; ++col) PokePage(Demo().PageB.seg, 320 * 198 + col, 77);
  for (int a = 0; a <= 99; ++a) StarWarsFrame(static_cast<std::uint16_t>(a));
  EXPECT_EQ(PageByte(Demo().PageA.seg, 320 * 198 + 153), 77);
  EXPECT_EQ(ScreenByte(159, 197), 0);
  StarWarsFrame(0);  // the next loop's first frame: buffer rows 196, 197 now hold text rows 198, 199
  EXPECT_EQ(ScreenByte(159, 197), 0);
  StarWarsFrame(1);  // and its render shows text row 198 on the near edge
  EXPECT_EQ(ScreenByte(159, 197), 77);
  EXPECT_EQ(ScreenByte(159, 196), 0);
}

// --- The whole scene --------------------------------------------------------------------------

// Watches the scene frame by frame: which text page PageB holds, the stars outside the floor,
// and keys typed while the second and third loops run.
struct SceneWatch : pc::Observer {
  std::set<std::pair<int, int>> stars;
  pc::Picos from = ~pc::Picos{0}, to = 0;  // frames finished in this span show the stars white
  int framesChecked = 0, floorFrames = 0;
  std::string firstBad;
  bool typeInLaterLoops = false;
  int typedPage2 = 0, typedBlank = 0;
  std::vector<std::uint8_t> page1;  // PageB while the first loop runs

  void OnFrame(const pc::Frame& f) override {
    DemoState& d = Demo();
    if (!d.PageB.IsNil()) {
      const std::uint8_t lead = PageByte(d.PageB.seg, 320 * 1 + 1);
      if (page1.empty() && d.FrameIndex >= 1 && lead == FontBByte(' ')) {
        page1.resize(64000);
        for (std::uint32_t o = 0; o < 64000; ++o) page1[o] = PageByte(d.PageB.seg, o);
      }
      if (typeInLaterLoops && lead == FontBByte('A') && typedPage2 == 0) {
        pc::M().TypeKey(kEsc);
        ++typedPage2;
      }
      if (typeInLaterLoops && d.HoldCount == SpeedRow().crawlLastHold && lead == 0 && typedBlank == 0) {
        pc::M().TypeKey({'b', 0x30});
        ++typedBlank;
      }
    }
    // Only frames scanned wholly after the stars and before the fade.
    if (f.mode != pc::DisplayMode::Mode13h || f.time - f.duration <= from || f.time >= to) return;
    ++framesChecked;
    bool floorLit = false;
    const std::uint32_t white = pc::M().vga().dac().Rgb(15);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const std::uint32_t rgb = FrameRgb(f, x, 2 * y);
        if (InTrapezoid(x, y)) {
          floorLit |= rgb != 0;
          continue;
        }
        const std::uint32_t want = stars.count({x, y}) ? white : 0;
        if (rgb != want && firstBad.empty())
          firstBad = "frame " + std::to_string(f.number) + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    floorFrames += floorLit;
  }
};

std::set<std::pair<int, int>> ReplayStars(std::uint32_t seed) {
  pc::DOS().SetRandSeed(seed);
  std::set<std::pair<int, int>> s;
  for (int i = 0; i <= 300; ++i) {
    const int x = pc::DOS().Random(320);
    const int y = pc::DOS().Random(200);
    s.insert({x, y});
  }
  return s;
}

class Scene : public CrawlFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Scene, StarsStayOutsideTheFloorUntilTheFade) {
  const int speedClass = GetParam();
  Power(speedClass == 3 ? "486dx2-66" : "386dx40", speedClass);
  constexpr std::uint32_t kSeed = 0x5EED1234;
  SceneWatch watch;
  watch.stars = ReplayStars(kSeed);
  pc::DOS().SetRandSeed(kSeed);
  TraceLog trace;
  pc::M().AddObserver(&watch);
  // The window opens once the blue entries are set (the stars are drawn before them); the
  // observer reads it as the frames arrive.
  struct Opener : pc::Tracer {
    TraceLog* log;
    SceneWatch* watch;
    void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
      log->Line(t, event, fields);
      if (event == "outb" && fields == "3C8 01" && watch->from == ~pc::Picos{0}) watch->from = t, watch->to = ~pc::Picos{0};
      if (event == "outb" && fields.rfind("3C7", 0) == 0 && watch->to == ~pc::Picos{0}) watch->to = t;
    }
  } opener;
  opener.log = &trace;
  opener.watch = &watch;
  pc::M().SetTracer(&opener,
                    static_cast<std::uint32_t>(pc::TraceKind::Out) | static_cast<std::uint32_t>(pc::TraceKind::Dos),
                    {0x3C7, 0x3C8, 0x3C9});
  StarWarsScroll();
  EXPECT_TRUE(watch.firstBad.empty()) << watch.firstBad;
  EXPECT_GT(watch.framesChecked, 100);
  EXPECT_GT(watch.floorFrames, 50) << "the text shows on the floor";

  // Entries 254, 2 and 1 become pure blue, in that order, before any frame of the crawl.
  std::vector<std::string> writes;
  for (const auto& l : trace.lines)
    if (l.event == "outb" && (l.fields.rfind("3C8", 0) == 0 || l.fields.rfind("3C9", 0) == 0)) writes.push_back(l.fields);
  const std::vector<std::string> blue = {"3C8 FE", "3C9 00", "3C9 00", "3C9 3F", "3C8 02", "3C9 00",
                                         "3C9 00", "3C9 3F", "3C8 01", "3C9 00", "3C9 00", "3C9 3F"};
  ASSERT_GE(writes.size(), blue.size());
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 12), blue);

  // The three buffers are released before the fade's first palette read.
  const pc::Picos fade = trace.First("outb", "3C7");
  int freed = 0;
  for (const auto& l : trace.lines)
    if (l.event == "dos" && l.fields.rfind("free", 0) == 0) {
      EXPECT_LT(l.time, fade);
      ++freed;
    }
  EXPECT_EQ(freed, 3);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  // Stars on the floor were painted over by it.
  for (const auto& [x, y] : watch.stars) {
    if (!InTrapezoid(x, y)) continue;
    EXPECT_NE(ScreenByte(x, y), 15) << x << ", " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(BySpeedClass, Scene, ::testing::Values(1, 3),
                         [](const auto& p) { return "Class" + std::to_string(p.param); });

// The text as DrawBigTextOpaque leaves it with the test font: 16 x 16 cells of one colour.
struct Line {
  int x, y;
  std::string_view text;
};
void ExpectTextAt(const std::vector<std::uint8_t>& page, int pageRowOfTextTop, const Line& line, int firstRow,
                  int lastRow, std::string& bad) {
  for (int row = firstRow; row <= lastRow; ++row) {
    const int glyphRow = row - pageRowOfTextTop;  // 0..15 inside the glyph
    if (glyphRow < 0 || glyphRow > 15) continue;
    for (std::size_t i = 0; i < line.text.size(); ++i)
      for (int j = 1; j <= 16; ++j) {
        const int x = line.x + static_cast<int>(i) * 16 + j;
        if (page[320 * row + x] != FontBByte(line.text[i]) && bad.empty())
          bad = std::string(line.text) + " at (" + std::to_string(x) + ", " + std::to_string(row) + ")";
      }
  }
}

constexpr Line kPage1[] = {
    {0, 0, "    HI!"},
    {0, 20, "  THIS IS OUR 1ST"},
    {8, 40, " DEMO. WE MADE IT"},
    {8, 60, "FOR KOZ DEMO COMPO!"},
    {0, 80, "REALLY SORRY,BUT IT"},
    {0, 100, "  RUNS ON A 386 A"},
    {0, 120, " LITTLE BIT SLOWLY."},
    {8, 140, "BY THE WAY WE WROTE"},
    {0, 160, "  IT ON A DX4-100."},
};

TEST_F(CrawlFixture, FirstPageIsWrittenInFontBAndTheTenthLineIsEmpty) {
  Power("486dx2-66", 3);  // frames arrive while the first loop runs
  pc::M().vga().SetRendering(false);
  SceneWatch watch;
  watch.from = watch.to = 0;
  pc::M().AddObserver(&watch);
  StarWarsScroll();
  ASSERT_EQ(watch.page1.size(), 64000u);
  std::vector<std::uint8_t> want(64000, 0);
  for (const Line& l : kPage1)
    for (int row = l.y + 1; row <= l.y + 16; ++row)
      for (std::size_t i = 0; i < l.text.size(); ++i)
        for (int j = 1; j <= 16; ++j) want[320 * row + l.x + i * 16 + j] = FontBByte(l.text[i]);
  int wrong = 0;
  for (std::uint32_t o = 0; o < 64000; ++o)
    if (watch.page1[o] != want[o] && ++wrong < 4) ADD_FAILURE() << "PageB (" << o % 320 << ", " << o / 320 << ")";
  EXPECT_EQ(wrong, 0);
}

// After the third loop the buffer shows how many frames each loop ran: what is left of page 2
// is the bottom of its third line, moved up by the blank rows.
struct EndCase {
  int speedClass;
  int firstRow, lastRow;  // buffer rows that hold "FASTER MATRIXSCROLL"
  int textTop;            // buffer row of the glyphs' row 0 (may be above the buffer)
};

class SceneEnd : public CrawlFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SceneEnd, BufferHoldsTheTailOfPageTwo) {
  const EndCase& c = GetParam();
  Power("instant", c.speedClass);
  pc::M().vga().SetRendering(false);
  TraceLog trace;
  pc::M().SetTracer(&trace, static_cast<std::uint32_t>(pc::TraceKind::Dos));
  StarWarsScroll();
  // The first 64000-byte block is PageA.
  std::uint16_t pageA = 0;
  for (const auto& l : trace.lines)
    if (l.fields.rfind("alloc 64000 ", 0) == 0) {
      pageA = static_cast<std::uint16_t>(std::stoul(l.fields.substr(12)));
      break;
    }
  ASSERT_NE(pageA, 0);
  std::vector<std::uint8_t> buffer(64000);
  for (std::uint32_t o = 0; o < 64000; ++o) buffer[o] = PageByte(pageA, o);
  std::string bad;
  const Line third{0, 40, "FASTER MATRIXSCROLL"};
  ExpectTextAt(buffer, c.textTop, third, c.firstRow, c.lastRow, bad);
  EXPECT_TRUE(bad.empty()) << bad;
  for (int row = 0; row < 200; ++row) {
    if (row >= c.firstRow && row <= c.lastRow) continue;
    for (int x = 0; x < 320; ++x) ASSERT_EQ(buffer[320 * row + x], 0) << "buffer row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(BySpeedClass, SceneEnd,
                         ::testing::Values(
                             // Fast: 100 frames of page 2 fill the buffer, 22 blank frames move it up 44 rows:
                             // the line's rows 41..56 end up at -3..12.
                             EndCase{3, 0, 12, -3},
                             // Slow/Medium: 33 frames put page 2 rows 0..197 at buffer rows 2..199, then 42
                             // blank rows move them up: rows 41..56 end up at 1..16.
                             EndCase{1, 1, 16, 1}, EndCase{2, 1, 16, 1}),
                         [](const auto& p) { return "Class" + std::to_string(p.param.speedClass); });

TEST_F(CrawlFixture, EscapeIsPolledInTheFirstLoopOnly) {
  // Keys typed while page 2 and the blank rows roll are never read.
  Power("486dx2-66", 3);
  pc::M().vga().SetRendering(false);
  SceneWatch watch;
  watch.typeInLaterLoops = true;
  pc::M().AddObserver(&watch);
  EXPECT_NO_THROW(StarWarsScroll());
  EXPECT_EQ(watch.typedPage2, 1);
  EXPECT_EQ(watch.typedBlank, 1);
  EXPECT_EQ(pc::M().QueuedKeys(), 2u);
}

TEST_F(CrawlFixture, EscapeInTheFirstLoopReleasesTheThreeBuffersAndExits) {
  Power("instant", 2);
  pc::M().vga().SetRendering(false);
  TraceLog trace;
  pc::M().SetTracer(&trace, static_cast<std::uint32_t>(pc::TraceKind::Dos) | static_cast<std::uint32_t>(pc::TraceKind::Key));
  pc::M().TypeKey({'x', 0x2D});
  pc::M().TypeKey(kEsc);
  try {
    StarWarsScroll();
    FAIL() << "the crawl went on";
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 0);
  }
  const std::size_t read = trace.Index("key", "011B read");
  ASSERT_LT(read, trace.lines.size());
  EXPECT_LT(trace.Index("key", "2D78 read"), read) << "one key per poll";
  int freed = 0;
  for (std::size_t i = read; i < trace.lines.size(); ++i)
    freed += trace.lines[i].event == "dos" && trace.lines[i].fields.rfind("free", 0) == 0;
  EXPECT_EQ(freed, 3);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
}

}  // namespace
}  // namespace crawl_test

// The whole show end to end, in process: every speed class on both monitors, the escape rules as
// a person meets them, determinism of every frame, and an asset file one byte short.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/regions.h"
#include "driver/sequence.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "services/tests/show_test_util.h"
#include "state/demo_state.h"

namespace {

using namespace showtest;
namespace fs = std::filesystem;

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBlue = {0, 0, 63}, kWhite = {63, 63, 63};

std::string BuildDir() {
  const char* d = std::getenv("NL_BUILD_DIR");
  return d ? d : ".";
}

std::vector<std::uint8_t> AssetBytes() {
  std::ifstream f(fs::path(BuildDir()) / assets::kAssetFileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// --- The exit screen, as the 80x25 text buffer must hold it ---------------------------------------

std::string Rule(char l, char r) {
  std::string s(1, l);
  s.append(77, '\xC4');
  s.push_back(r);
  return s;
}
std::string Row(std::size_t indent, std::string_view text) {
  std::string s(1, '\xB3');
  s.append(indent, ' ');
  s.append(text);
  s.resize(78, ' ');
  s.push_back('\xB3');
  return s;
}

const std::vector<std::string>& ExitBox() {
  static const std::vector<std::string> box = {
      Rule('\xDA', '\xBF'),
      Row(1, "VELDRAN CREW - NEON LAGOON"),
      Rule('\xC3', '\xB4'),
      Row(3, "CONTACT WITH US:"),
      Row(19, "Quarvelin : 06-1-555-0134 (Adam)"),
      Row(19, "Strax     : 06-1-555-0178 (Bence)"),
      Row(19, "PeLk      : 06-1-555-0192 (Ida)"),
      Rule('\xC3', '\xB4'),
      Row(1, "We will meet somewhere some day..."),
      Rule('\xC0', '\xD9'),
  };
  return box;
}

// All 4000 bytes of the text page: the box in light grey on black, the rest blank.
std::string ExpectedTextPage() {
  std::string page;
  for (int r = 0; r < 25; ++r) {
    std::string line = r < 10 ? ExitBox()[static_cast<std::size_t>(r)] : "";
    line.resize(80, ' ');
    for (char c : line) page += {c, '\x07'};
  }
  return page;
}

std::string TextPage() {
  std::string page;
  for (std::uint32_t i = 0; i < 4000; ++i) page += static_cast<char>(pc::M().PeekLinear(0xB8000 + i));
  return page;
}

// The first differing cell, for a readable failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return "row " + std::to_string(i / 160) + " column " + std::to_string(i % 160 / 2) +
             (i % 2 ? " attribute" : " character") + ": got " + std::to_string(static_cast<unsigned char>(got[i])) +
             ", want " + std::to_string(static_cast<unsigned char>(want[i]));
  return got.size() == want.size() ? "" : "sizes differ";
}

void ExpectExitScreen() {
  const std::string page = TextPage(), want = ExpectedTextPage();
  EXPECT_TRUE(page == want) << FirstDifference(page, want);
  EXPECT_EQ(pc::M().PeekLinear(0x449), 0x03);  // BIOS video mode: 80x25 text
  EXPECT_EQ(CursorRow(), 10);
  EXPECT_EQ(CursorCol(), 0);
  EXPECT_FALSE(pc::M().Irq1Masked());
}

// --- One run of the show ---------------------------------------------------------------------------

struct ShowSetup {
  char speed = '1';
  char monitor = '1';               // 1 colour, 2 mono
  // The speed class picks the machine, as in play. (The "instant" profile is no faster on the
  // host for a whole show, and its free memory makes the crawl, the starfields and the credits
  // take no time at all, so they show no frames.)
  std::string machine = "auto";
  std::string dir = BuildDir();
  std::uint32_t timeOfDay = 12 * 3600;
  bool render = false;              // hash the pixels of every frame
  std::vector<std::pair<pc::Picos, pc::KeyCode>> keys;        // after the two answers
  std::function<void(int scene, pc::Picos t)> atScene;        // may schedule keys
  int stopAt = -1;                  // leave the run when this scene starts
};

struct FrameSeen {
  std::uint64_t number;
  pc::Picos time;
  std::string scene;
  Rgb entry254;
  std::uint64_t hash;  // of mode, raster and pixels (render only)
};

struct ShowResult {
  int code = -1;  // exit code; -1 when stopped
  bool runError = false;
  pc::RunError error{};
  std::vector<std::string> scenes;  // "S0", "S1", ...
  std::map<int, pc::Picos> sceneStart;
  pc::Picos end = 0;                // virtual time of the program end
  std::string endedIn;
  // ExitDemo's text mode set: how often, in which scene, and the heap at that moment.
  int textModeSets = 0;
  std::string textModeScene;
  std::vector<std::uint32_t> heapAtTextMode;
  std::vector<FrameSeen> frames;
  std::vector<TraceLine> trace;     // key, dos, exit, mode
  // Machine state when the first heap block was freed.
  bool freed = false;
  std::string freedFirst, freedInScene;
  pc::Picos freedAt = 0;
  std::uint16_t loopIndexAtFree = 0, holdCountAtFree = 0;
  std::vector<Rgb> dacAtFree;

  int Count(std::string_view event, std::string_view fields) const {
    return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const TraceLine& l) {
      return l.event == event && l.fields == fields;
    }));
  }
};

struct Stop {};

// "S3". (Built by appending: GCC 12 warns wrongly about "S" + std::to_string(n) once inlined.)
std::string SceneName(int n) {
  std::string s = "S";
  s += std::to_string(n);
  return s;
}

// Mode, raster and pixels of a frame, eight bytes a step (a whole show is ~15000 frames).
std::uint64_t FrameHash(const pc::Frame& f) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(f.mode) << 48) ^
                    (static_cast<std::uint64_t>(f.width) << 24) ^ static_cast<std::uint64_t>(f.height);
  const auto mix = [&h](std::uint64_t w) {
    w *= 0x87C37B91114253D5ULL;
    h ^= (w << 31) | (w >> 33);
    h = ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
  };
  std::size_t i = 0;
  for (; i + 8 <= f.rgb.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, f.rgb.data() + i, 8);
    mix(w);
  }
  for (; i < f.rgb.size(); ++i) mix(f.rgb[i]);
  return h;
}

class Watcher : public pc::Observer {
 public:
  Watcher(const ShowSetup& s, ShowResult* r) : s_(s), r_(r) {}
  void OnFrame(const pc::Frame& f) override {
    FrameSeen seen{f.number, f.time, pc::M().CurrentScene(), pc::M().vga().dac().Entry(254), 0};
    if (s_.render) seen.hash = FrameHash(f);
    r_->frames.push_back(seen);
  }
  void OnMarker(pc::Picos t, std::string_view m) override {
    if (m.rfind("scene S", 0) != 0) return;
    const int n = std::stoi(std::string(m.substr(7)));
    r_->scenes.push_back(SceneName(n));
    r_->sceneStart[n] = t;
    if (n == s_.stopAt) throw Stop{};
    if (s_.atScene) s_.atScene(n, t);
  }

 private:
  const ShowSetup& s_;
  ShowResult* r_;
};

std::vector<std::uint32_t> HeapBlocks() {
  std::vector<std::uint32_t> v;
  for (const auto& [seg, b] : pc::DOS().Blocks()) v.push_back(b.bytes);
  return v;
}

ShowResult PlayShow(const ShowSetup& s) {
  ShowResult r;
  pc::Config c;
  c.machine = s.machine;
  c.dosDirectory = s.dir;
  c.timeOfDaySeconds = s.timeOfDay;
  pc::PowerOn(c);  // the start-up zeroes DemoState itself
  pc::M().SetRendering(s.render);
  CaptureTracer tracer;
  tracer.hook = [&r](const TraceLine& l) {
    r.trace.push_back(l);
    if (l.event == "mode" && l.fields == "3") {
      ++r.textModeSets;
      r.textModeScene = pc::M().CurrentScene();
      r.heapAtTextMode = HeapBlocks();
    }
    if (l.event == "dos" && l.fields.rfind("free ", 0) == 0 && !r.freed) {
      r.freed = true;
      r.freedFirst = l.fields;
      r.freedInScene = pc::M().CurrentScene();
      r.freedAt = l.time;
      r.loopIndexAtFree = Demo().LoopIndex;
      r.holdCountAtFree = Demo().HoldCount;
      for (int i = 0; i < 256; ++i) r.dacAtFree.push_back(pc::M().vga().dac().Entry(static_cast<std::uint8_t>(i)));
    }
  };
  pc::M().SetTracer(&tracer, static_cast<std::uint32_t>(pc::TraceKind::Key) | static_cast<std::uint32_t>(pc::TraceKind::Dos) |
                                 static_cast<std::uint32_t>(pc::TraceKind::Exit) | static_cast<std::uint32_t>(pc::TraceKind::Mode));
  Watcher watcher(s, &r);
  pc::M().AddObserver(&watcher);
  TypeKeys({Key(s.speed), Key(s.monitor)});
  for (const auto& [t, k] : s.keys) pc::M().ScheduleKey(t, k);
  try {
    RunDemo();
  } catch (const pc::ProgramEnd& e) {
    r.code = e.code;
  } catch (const pc::RunError& e) {
    r.runError = true;
    r.error = e;
  } catch (const Stop&) {
  }
  r.end = pc::M().Now();
  r.endedIn = pc::M().CurrentScene();
  pc::M().RemoveObserver(&watcher);
  pc::M().SetTracer(nullptr, 0);
  return r;
}

std::vector<std::string> AllScenes() {
  std::vector<std::string> v;
  for (int n = 0; n <= 17; ++n) v.push_back(SceneName(n));
  return v;
}

// The value palette entry 254 holds in most frames of a scene: the text colour of its holds.
Rgb MostFrequent254(const ShowResult& r, const std::string& scene) {
  std::map<Rgb, int> n;
  for (const FrameSeen& f : r.frames)
    if (f.scene == scene) ++n[f.entry254];
  Rgb best{};
  int most = 0;
  for (const auto& [v, k] : n)
    if (k > most) best = v, most = k;
  return best;
}

// Stretches of consecutive frames of scene S1 in which entry 254 shows the full text colour:
// one per title card, from the last fade-in step to the first fade-out step.
struct Span {
  pc::Picos first, last;
};
std::vector<Span> FullColourSpans(const ShowResult& r, const Rgb& colour) {
  std::vector<Span> spans;
  std::uint64_t prev = 0;
  for (const FrameSeen& f : r.frames) {
    if (f.scene != "S1" || f.entry254 != colour) continue;
    if (!spans.empty() && f.number == prev + 1) spans.back().last = f.time;
    else spans.push_back({f.time, f.time});
    prev = f.number;
  }
  return spans;
}

std::string Show(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

// --- The whole show, six ways ------------------------------------------------------------------------

struct Way {
  char speed, monitor;
};
void PrintTo(const Way& w, std::ostream* os) { *os << "speed " << w.speed << ", monitor " << w.monitor; }

class WholeShow : public ::testing::TestWithParam<Way> {};

TEST_P(WholeShow, PlaysEverySceneAndEndsOnTheExitScreenWithAnEmptyHeap) {
  ShowSetup s;
  s.speed = GetParam().speed;
  s.monitor = GetParam().monitor;
  const ShowResult r = PlayShow(s);
  EXPECT_FALSE(r.runError) << r.error.message;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Show(r.scenes), Show(AllScenes()));
  EXPECT_EQ(Demo().SpeedClass, s.speed - '0');
  EXPECT_EQ(Demo().MonitorKind, s.monitor == '1' ? 1 : 0);
  // ExitDemo's text mode set is the only one, at the end of the credits, and nothing is held then.
  EXPECT_EQ(r.textModeSets, 1);
  EXPECT_EQ(r.textModeScene, "S17");
  EXPECT_TRUE(r.heapAtTextMode.empty()) << r.heapAtTextMode.size() << " blocks, the first of "
                                        << (r.heapAtTextMode.empty() ? 0 : r.heapAtTextMode[0]) << " bytes";
  EXPECT_EQ(r.Count("exit", "0"), 1);
  ExpectExitScreen();
  // The monitor answer colours the text of the title cards, the interludes and the credits.
  const Rgb text = s.monitor == '1' ? kBlue : kWhite;
  for (const char* scene : {"S1", "S7", "S13", "S15", "S17"}) {
    if (std::find(r.scenes.begin(), r.scenes.end(), scene) == r.scenes.end()) continue;  // reported above
    EXPECT_EQ(MostFrequent254(r, scene), text) << scene;
  }
}

INSTANTIATE_TEST_SUITE_P(SpeedAndMonitor, WholeShow,
                         ::testing::Values(Way{'1', '1'}, Way{'1', '2'}, Way{'2', '1'}, Way{'2', '2'}, Way{'3', '1'},
                                           Way{'3', '2'}),
                         [](const ::testing::TestParamInfo<Way>& i) {
                           return std::string("Speed") + i.param.speed + (i.param.monitor == '1' ? "Colour" : "Mono");
                         });

// --- Escape, as a person meets it ----------------------------------------------------------------------

class Escape : public ::testing::TestWithParam<char> {
 protected:
  // The title cards alone, to find where each card's hold lies.
  ShowResult TitleCards() {
    ShowSetup s;
    s.speed = GetParam();
    s.stopAt = 2;
    return PlayShow(s);
  }
};

// Escape in the middle of each card's hold ends the show in that card, within one 10 ms pass.
TEST_P(Escape, DuringATitleCardHoldEndsTheShowThere) {
  const std::vector<Span> holds = FullColourSpans(TitleCards(), kBlue);
  ASSERT_EQ(holds.size(), 5u);
  for (std::size_t card = 0; card < holds.size(); ++card) {
    SCOPED_TRACE("card " + std::to_string(card + 1));
    const pc::Picos at = (holds[card].first + holds[card].last) / 2;
    ShowSetup s;
    s.speed = GetParam();
    s.keys = {{at, Esc()}};
    const ShowResult r = PlayShow(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Show(r.scenes), "S0 S1 ");
    EXPECT_EQ(FullColourSpans(r, kBlue).size(), card + 1);  // no later card came up
    ASSERT_TRUE(r.freed);
    EXPECT_EQ(r.freedFirst.rfind("free 15872 ", 0), 0u);  // the title cards' font
    EXPECT_GT(r.freedAt, at);
    EXPECT_LE(r.freedAt - at, 10 * kMs + kMs / 10);
    EXPECT_TRUE(r.heapAtTextMode.empty());
    EXPECT_EQ(r.textModeSets, 1);
    ExpectExitScreen();
  }
}

// Typed while the fifth card fades out, escape waits in the keyboard buffer through the lock and is
// seen by S2's first hold pass, after the first picture and its palette are in.
TEST_P(Escape, DuringTheFifthCardsFadeOutEndsTheShowAtTheFirstPollOfSceneTwo) {
  const ShowResult cards = TitleCards();
  const std::vector<Span> holds = FullColourSpans(cards, kBlue);
  ASSERT_EQ(holds.size(), 5u);
  ASSERT_TRUE(cards.sceneStart.count(2));
  const pc::Picos at = (holds[4].last + cards.sceneStart.at(2)) / 2;
  ShowSetup s;
  s.speed = GetParam();
  s.keys = {{at, Esc()}};
  const ShowResult r = PlayShow(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Show(r.scenes), "S0 S1 S2 ");
  ASSERT_TRUE(r.freed);
  EXPECT_EQ(r.freedInScene, "S2");
  EXPECT_EQ(r.freedFirst.rfind("free 15872 ", 0), 0u);
  EXPECT_EQ(r.loopIndexAtFree, 0);
  EXPECT_EQ(r.holdCountAtFree, 1000 * (GetParam() - '0'));
  // The DAC holds the picture's palette (region 4) as the file gives it.
  const std::vector<std::uint8_t> file = AssetBytes();
  const std::uint32_t pal = assets::RegionNo(4).offset;
  ASSERT_GE(file.size(), pal + 768);
  ASSERT_EQ(r.dacAtFree.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const Rgb want = {static_cast<std::uint8_t>(file[pal + 3 * i] & 63), static_cast<std::uint8_t>(file[pal + 3 * i + 1] & 63),
                      static_cast<std::uint8_t>(file[pal + 3 * i + 2] & 63)};
    ASSERT_EQ(r.dacAtFree[static_cast<std::size_t>(i)], want) << "entry " << i;
  }
  EXPECT_TRUE(r.heapAtTextMode.empty());
  ExpectExitScreen();
}

// Escape typed at the start and in the middle of every scene from S2 on is lost behind the
// keyboard mask: the show ends exactly when and as it ends without them.
TEST_P(Escape, TypedAnyTimeAfterSceneTwoBeganDoesNotEndTheShowBeforeTheCreditsEnd) {
  ShowSetup plain;
  plain.speed = GetParam();
  const ShowResult base = PlayShow(plain);
  ASSERT_EQ(base.code, 0);

  ShowSetup s = plain;
  std::vector<pc::Picos> typed;
  s.atScene = [&typed](int n, pc::Picos t) {
    if (n < 2) return;
    for (pc::Picos at : {t + kMs, t + 2500 * kMs}) {
      pc::M().ScheduleKey(at, Esc());
      typed.push_back(at);
    }
  };
  const ShowResult r = PlayShow(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Show(r.scenes), Show(base.scenes));
  EXPECT_EQ(Show(r.scenes), Show(AllScenes()));
  EXPECT_EQ(r.end, base.end);
  EXPECT_EQ(r.frames.size(), base.frames.size());
  EXPECT_EQ(r.sceneStart, base.sceneStart);
  // Every escape typed before the end reached a masked keyboard; none was queued or read.
  const auto beforeEnd = std::count_if(typed.begin(), typed.end(), [&](pc::Picos t) { return t < r.end; });
  EXPECT_GE(beforeEnd, 2 * 16 - 1);
  EXPECT_EQ(r.Count("key", "011B lost"), beforeEnd);
  EXPECT_EQ(r.Count("key", "011B queued"), 0);
  EXPECT_EQ(r.Count("key", "011B read"), 0);
  EXPECT_TRUE(r.heapAtTextMode.empty());
  ExpectExitScreen();
}

INSTANTIATE_TEST_SUITE_P(SpeedClass, Escape, ::testing::Values('1', '2', '3'),
                         [](const ::testing::TestParamInfo<char>& i) { return std::string("Speed") + i.param; });

// --- Determinism -------------------------------------------------------------------------------------

// The same keys and time of day give the same pixels in every frame; the time of day seeds the
// random generator, so another one first changes the stars of the text crawl (S3).
TEST(Determinism, SameKeysAndTimeOfDayGiveTheSameFrames) {
  ShowSetup s;
  s.speed = '2';  // on its own machine: the scenes that draw as fast as they can show frames too
  s.render = true;
  s.timeOfDay = 8 * 3600 + 15 * 60 + 7;
  // A key read by the first card's hold, then two lost behind the keyboard mask.
  s.keys = {{3000 * kMs, Key('x')}, {45 * 1000 * kMs, Esc()}, {90 * 1000 * kMs, Key('q')}};
  const ShowResult a = PlayShow(s), b = PlayShow(s);
  ASSERT_EQ(a.code, 0);
  ASSERT_EQ(b.code, 0);
  ASSERT_GT(a.frames.size(), 1000u);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    ASSERT_EQ(a.frames[i].time, b.frames[i].time) << "frame " << a.frames[i].number;
    ASSERT_EQ(a.frames[i].hash, b.frames[i].hash) << "frame " << a.frames[i].number << " in " << a.frames[i].scene;
  }

  // Up to the end of the crawl is enough to see where another time of day first shows.
  ShowSetup other = s;
  other.timeOfDay = 23 * 3600 + 1;
  other.stopAt = 4;
  const ShowResult c = PlayShow(other);
  std::size_t i = 0;
  while (i < std::min(a.frames.size(), c.frames.size()) && a.frames[i].hash == c.frames[i].hash) ++i;
  ASSERT_LT(i, c.frames.size()) << "another time of day changed no frame up to S4";
  EXPECT_EQ(a.frames[i].scene, "S3");
}

// --- The asset file one byte short ------------------------------------------------------------------

// 1295487 bytes: everything reads until S16's banner palette, whose very last byte is missing. The
// run-time error ends the show there; its report stands in text mode.
TEST(ShortAssetFile, FailsAtTheLastPaletteByteOfSceneSixteen) {
  const fs::path dir = fs::temp_directory_path() / ("nl-e2e-short-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::uint8_t> file = AssetBytes();
  ASSERT_EQ(file.size(), assets::kAssetFileSize);
  file.pop_back();
  {
    std::ofstream f(dir / assets::kAssetFileName, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ShowSetup s;
  s.speed = '3';
  s.dir = dir.string();
  const ShowResult r = PlayShow(s);
  fs::remove_all(dir);

  ASSERT_TRUE(r.runError) << "exit code " << r.code;
  EXPECT_EQ(r.error.number, pc::rterr::DiskReadError);
  EXPECT_EQ(r.endedIn, "S16");
  EXPECT_EQ(r.scenes.back(), "S16");
  EXPECT_NE(r.error.message.find("at offset 1295487"), std::string::npos) << r.error.message;
  EXPECT_NE(r.error.message.find("in scene S16"), std::string::npos) << r.error.message;
  // The last region visited is the banner's palette; entries 0..254 came in from the file, and the
  // red and green of entry 255 were read before its blue failed.
  std::string lastSeek;
  for (const TraceLine& l : r.trace)
    if (l.event == "dos" && l.fields.rfind("seek ", 0) == 0) lastSeek = l.fields;
  EXPECT_EQ(lastSeek, "seek neonlago.dat " + std::to_string(assets::RegionNo(18).offset));
  const std::uint32_t pal = assets::RegionNo(18).offset;
  for (int i = 0; i < 255; ++i) {
    const Rgb want = {static_cast<std::uint8_t>(file[pal + 3 * i] & 63), static_cast<std::uint8_t>(file[pal + 3 * i + 1] & 63),
                      static_cast<std::uint8_t>(file[pal + 3 * i + 2] & 63)};
    ASSERT_EQ(pc::M().vga().dac().Entry(static_cast<std::uint8_t>(i)), want) << "entry " << i;
  }
  EXPECT_EQ(Demo().PalRed, file[pal + 765]);
  EXPECT_EQ(Demo().PalGreen, file[pal + 766]);

  // The runtime's report, as the program end makes it: text mode, the keyboard back, the line.
  CaptureObserver console;
  pc::M().AddObserver(&console);
  pc::DOS().ReportRunError(r.error);
  pc::M().RemoveObserver(&console);
  EXPECT_EQ(pc::M().PeekLinear(0x449), 0x03);
  EXPECT_FALSE(pc::M().Irq1Masked());
  const std::string report = "Runtime error 100: " + r.error.message;
  EXPECT_EQ(console.console, report + "\r\n");
  EXPECT_EQ(TextRow(0).rfind(report.substr(0, 80), 0), 0u) << TextRow(0);
}

}  // namespace

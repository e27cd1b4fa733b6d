// The whole sequence headless: the markers, the heap at every scene boundary (also on every
// escape path), and run-time errors reported in text mode with the keyboard unmasked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "display/mode13h.h"
#include "driver/sequence.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "services/pages.h"
#include "services/tests/show_test_util.h"
#include "state/demo_state.h"

namespace {

using namespace showtest;
namespace fs = std::filesystem;

std::multiset<std::uint32_t> HeapSizes() {
  std::multiset<std::uint32_t> s;
  for (const auto& [seg, b] : pc::DOS().Blocks()) s.insert(b.bytes);
  return s;
}

// What the heap holds when scene n starts: the title cards' font into S2, the ring page into S10.
std::multiset<std::uint32_t> HeldAtStartOf(int n) {
  if (n == 2) return {15872};
  if (n == 10) return {64000};
  return {};
}

// Scenes whose loops poll the escape key.
const std::set<int> kPollingScenes = {1, 2, 3, 6, 8, 10, 12, 16, 17};

struct Boundary {
  int scene;
  pc::Picos time;
  std::multiset<std::uint32_t> heap;
};

struct WholeRun {
  int code = -1;
  std::vector<Boundary> scenes;
  std::vector<std::string> markers;
  std::string endedIn;
  std::multiset<std::uint32_t> heapAtEnd;
};

// The show from the setup on, answers "1" "1"; `escapeAt` > 0 makes escape the last key read
// when that scene starts, so its first poll (or a later scene's) takes the escape path.
WholeRun PlayShow(int escapeAt = 0, const pc::Config& c = InstantConfig()) {
  WholeRun run;
  Power(c);
  pc::M().vga().SetRendering(false);
  CaptureObserver obs;
  obs.onMarker = [&run, escapeAt](pc::Picos t, const std::string& m) {
    run.markers.push_back(m);
    if (m.rfind("scene S", 0) != 0) return;
    const int n = std::stoi(m.substr(7));
    run.scenes.push_back({n, t, HeapSizes()});
    if (n == escapeAt) Demo().LastKey = kEscapeKey;
  };
  pc::M().AddObserver(&obs);
  TypeKeys({Key('1'), Key('1')});
  run.code = RunProgram();
  pc::M().RemoveObserver(&obs);
  run.endedIn = pc::M().CurrentScene();
  run.heapAtEnd = HeapSizes();
  return run;
}

TEST(Sequence, ScenesInOrderWithTheBufferTableAtEveryBoundary) {
  const WholeRun run = PlayShow();
  EXPECT_EQ(run.code, 0);
  ASSERT_GE(run.markers.size(), 3u);
  EXPECT_EQ(run.markers[0], "scene S0");
  EXPECT_EQ(run.markers[1], "speed 1");
  EXPECT_EQ(run.markers[2], "scene S1");
  int last = -1;
  for (const Boundary& b : run.scenes) {
    SCOPED_TRACE("S" + std::to_string(b.scene));
    EXPECT_GT(b.scene, last);  // forward only, none repeated
    last = b.scene;
    EXPECT_EQ(b.heap, HeldAtStartOf(b.scene));
  }
  EXPECT_TRUE(run.heapAtEnd.empty());
  EXPECT_EQ(TextRow(3).substr(0, 20), "\xB3   CONTACT WITH US:");
  EXPECT_FALSE(pc::M().Irq1Masked());
}

TEST(Sequence, EveryEscapePathReleasesEverything) {
  const WholeRun plain = PlayShow();
  for (const Boundary& from : plain.scenes) {
    if (from.scene == 0) continue;  // the setup does not poll
    SCOPED_TRACE("escape from S" + std::to_string(from.scene));
    // The first scene from here on that polls takes the escape path.
    std::string expected = plain.endedIn;
    for (const Boundary& b : plain.scenes) {
      if (b.scene >= from.scene && kPollingScenes.count(b.scene)) {
        expected = "S" + std::to_string(b.scene);
        break;
      }
    }
    const WholeRun run = PlayShow(from.scene);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.endedIn, expected);
    for (const Boundary& b : run.scenes) EXPECT_EQ(b.heap, HeldAtStartOf(b.scene)) << "S" << b.scene;
    EXPECT_TRUE(run.heapAtEnd.empty());
    EXPECT_FALSE(pc::M().Irq1Masked());
    EXPECT_EQ(TextRow(9).substr(0, 2), "\xC0\xC4");
  }
}

// --- Run-time errors --------------------------------------------------------------------------

class RunErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nl-driver-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  pc::Config InDir() {
    pc::Config c = InstantConfig();
    c.dosDirectory = dir_.string();
    return c;
  }
  // The text screen as one string: a long line wraps at column 80 and reads on.
  std::string Screen() {
    std::string s;
    for (int r = 0; r < 25; ++r) s += TextRow(r);
    return s;
  }
  fs::path dir_;
};

TEST_F(RunErrorTest, FailedAllocationAfterTheLockIsReportedInTextMode) {
  Power(InDir());
  BeginScene(8);
  SetMode13h();
  LockKeyboard();
  int code = -1;
  try {
    for (int i = 0; i < 20; ++i) AllocPage(Demo().PageA);  // 512 KB of heap: the ninth fails
  } catch (const pc::RunError& e) {
    code = e.number;
    pc::DOS().ReportRunError(e);
  }
  EXPECT_EQ(code, pc::rterr::HeapOverflow);
  EXPECT_FALSE(pc::M().Irq1Masked());
  const std::string row = TextRow(0) + TextRow(1);
  EXPECT_NE(row.find("Runtime error 203"), std::string::npos) << row;
  EXPECT_NE(row.find("64000 bytes"), std::string::npos) << row;
  EXPECT_NE(row.find("in scene S8"), std::string::npos) << row;
  pc::M().TypeKey(Key('k'));
  EXPECT_EQ(pc::M().QueuedKeys(), 1u);
}

// A missing or short asset file after the lock: the report in text mode, the error's number as
// the exit code, the keyboard unmasked.
TEST_F(RunErrorTest, AssetFileFailuresEndTheShowWithTheirErrorNumber) {
  const struct {
    const char* name;
    std::size_t bytes;  // 0: no file
    int number;
    const char* what;
    const char* scene;
  } cases[] = {
      {"missing", 0, pc::rterr::FileNotFound, "cannot open neonlago.dat", "in scene S2"},
      // Both fonts lie inside the first 31745 bytes; the first picture does not.
      {"short", 40000, pc::rterr::DiskReadError, "past the end of neonlago.dat at offset 40000", "in scene S2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / assets::kAssetFileName);
    if (c.bytes) {
      std::ofstream f(dir_ / assets::kAssetFileName, std::ios::binary);
      const std::vector<char> bytes(c.bytes, 1);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const WholeRun run = PlayShow(0, InDir());
    EXPECT_EQ(run.code, c.number);
    EXPECT_EQ(run.endedIn, "S2");
    EXPECT_EQ(pc::M().PeekLinear(0x449), 0x03);  // BIOS video mode: 80x25 text
    EXPECT_FALSE(pc::M().Irq1Masked());
    const std::string screen = Screen();
    EXPECT_EQ(TextRow(0).rfind("Runtime error " + std::to_string(c.number) + ": ", 0), 0u) << screen;
    EXPECT_NE(screen.find(c.what), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.scene), std::string::npos) << screen;
  }
}

}  // namespace

// --- The keyboard lock of S2 -------------------------------------------------------------------

struct LockRun {
  CaptureTracer tracer;
  int code = -1;
  std::map<int, pc::Picos> sceneStart;
  std::uint16_t loopIndexAtRelease = 0xFFFF;
  std::string sceneAtRelease;
  pc::Picos releaseTime = 0;
  pc::Picos paletteSeekTime = 0;
};

// Answers "1" "1"; at the start of S2 (before its lock) `atSceneTwo` may schedule keys.
void RunWithKeysAtSceneTwo(LockRun* run, const std::function<void(pc::Picos)>& atSceneTwo) {
  Power();
  pc::M().vga().SetRendering(false);
  pc::M().SetTracer(&run->tracer, static_cast<std::uint32_t>(pc::TraceKind::Key) |
                                      static_cast<std::uint32_t>(pc::TraceKind::Dos));
  const std::string paletteSeek = "seek neonlago.dat " + std::to_string(assets::RegionNo(4).offset);
  run->tracer.hook = [run, paletteSeek](const TraceLine& l) {
    if (l.event != "dos") return;
    if (l.fields == paletteSeek && !run->paletteSeekTime) run->paletteSeekTime = l.time;
    if (l.fields.rfind("free 15872 ", 0) == 0 && pc::M().CurrentScene() == "S2" && !run->releaseTime) {
      run->releaseTime = l.time;
      run->loopIndexAtRelease = Demo().LoopIndex;
      run->sceneAtRelease = pc::M().CurrentScene();
    }
  };
  CaptureObserver obs;
  obs.onMarker = [run, atSceneTwo](pc::Picos t, const std::string& m) {
    if (m.rfind("scene S", 0) != 0) return;
    const int n = std::stoi(m.substr(7));
    run->sceneStart[n] = t;
    if (n == 2) atSceneTwo(t);
  };
  pc::M().AddObserver(&obs);
  TypeKeys({Key('1'), Key('1')});
  run->code = RunProgram();
  pc::M().RemoveObserver(&obs);
  pc::M().SetTracer(nullptr, 0);
}

TEST(KeyboardLock, EscapeTypedBeforeTheLockIsSeenByTheFirstPollOfSceneTwo) {
  LockRun run;
  RunWithKeysAtSceneTwo(&run, [](pc::Picos) { pc::M().TypeKey(Esc()); });
  ASSERT_TRUE(run.sceneStart.count(2));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.sceneStart.size(), 3u);  // S0, S1, S2: nothing after
  EXPECT_EQ(run.sceneAtRelease, "S2");
  EXPECT_EQ(run.loopIndexAtRelease, 0);
  // The picture and its palette were read before the hold's first pass saw the key.
  ASSERT_GT(run.paletteSeekTime, 0u);
  EXPECT_LT(run.paletteSeekTime, run.releaseTime);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
  EXPECT_FALSE(pc::M().Irq1Masked());
}

TEST(KeyboardLock, EscapeTypedAfterSceneTwoBeganIsNeverSeen) {
  LockRun run;
  RunWithKeysAtSceneTwo(&run, [](pc::Picos t) {
    pc::M().ScheduleKey(t + 20 * kMs, Esc());
    pc::M().ScheduleKey(t + 4000 * kMs, Esc());
  });
  ASSERT_TRUE(run.sceneStart.count(2));
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.tracer.Find("key", "011B lost"), nullptr);
  EXPECT_EQ(run.tracer.Find("key", "011B queued"), nullptr);
  EXPECT_EQ(run.tracer.Find("key", "011B read"), nullptr);
  // S2 held its full 1001 passes and the show ran on to its last scene.
  ASSERT_GE(run.sceneStart.size(), 4u);
  const auto next = std::next(run.sceneStart.find(2));
  EXPECT_GE(next->second - run.sceneStart[2], 1001 * 10 * kMs);
  EXPECT_EQ(run.sceneStart.rbegin()->first, 17);
  EXPECT_EQ(Demo().LastKey, '1');  // the monitor answer: no poll read a key since
}

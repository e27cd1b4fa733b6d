// The host program in-process, on the real show: starting points, key logs and their replays,
// and the window's scene keys, checked frame by frame against one plain headless run. A hook on
// the machine stops each run at a scene marker, so no test has to play the whole show.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/sequence.h"
#include "host/common/options.h"
#include "host/desktop/asset_file.h"
#include "host/desktop/runner.h"
#include "host/desktop/tests/window_xvfb.h"
#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Callbacks on the machine of each power-on.
struct Hooks : pc::Observer {
  std::function<void(const pc::Frame&)> frame;
  std::function<void(std::string_view)> marker;
  void OnFrame(const pc::Frame& f) override {
    if (frame) frame(f);
  }
  void OnMarker(pc::Picos, std::string_view text) override {
    if (marker) marker(text);
  }
};

// Standard output (the console mirror) to /dev/null for as long as it lives.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

struct HashLine {
  std::uint64_t number;
  pc::Picos time;
  std::string line;
};

std::vector<HashLine> ReadHashes(const fs::path& p) {
  std::vector<HashLine> v;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l);
    HashLine h{};
    f >> h.number >> h.time;
    h.line = l;
    v.push_back(h);
  }
  return v;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Virtual time (ps) of a trace's "scene Sn" line; 0 when missing.
pc::Picos SceneTime(const std::string& trace, int scene) {
  std::istringstream in(trace);
  const std::string want = "scene S" + std::to_string(scene);
  for (std::string l; std::getline(in, l);) {
    const auto sp = l.find(' ');
    if (sp != std::string::npos && l.substr(sp + 1) == want) return std::stoull(l.substr(0, sp)) * 1'000'000ULL;
  }
  return 0;
}

std::uint64_t FirstFrameAfter(const std::vector<HashLine>& v, pc::Picos t) {
  for (const HashLine& h : v)
    if (h.time > t) return h.number;
  return UINT64_MAX;
}

// The stop: a marker ends the run as a host would (the window's quit).
std::function<void(std::string_view)> StopAt(const std::string& marker) {
  return [marker](std::string_view text) {
    if (text == marker) throw pc::HostStop{};
  };
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("neonlago.dat")) GTEST_SKIP() << "neonlago.dat is not in the build folder";
    dir_ = fs::temp_directory_path() /
           ("nl-runner-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string In(const std::string& name) const { return (dir_ / name).string(); }

  // The program with this command line; the hooks join every machine it powers on.
  int Play(std::vector<std::string> args, Hooks* hooks, std::function<void()> program = RunDemo) {
    args.insert(args.begin(), "neonlagoon");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Options o;
    if (const auto code = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o)) return *code;
    std::string error;
    if (!ChooseAssetFile(&o, &error)) return 2;
    if (!dosDirectory_.empty()) o.machine.dosDirectory = dosDirectory_;
    QuietStdout quiet;
    return host::Run(o, [hooks, program] {
      if (hooks) pc::M().AddObserver(hooks);
      program();
    });
  }

  fs::path dir_;
  std::string dosDirectory_;  // DOS's current directory, when not the test's
};

// From its starting point on, a run that skipped ahead shows exactly the frames of a run from
// power-on: the same numbers (counted from power-on), times and pixels.
TEST_F(RunnerTest, StartAtShowsTheFramesOfAWholeRunFromThere) {
  const std::vector<std::string> base = {"--headless", "--machine", "instant", "--time-of-day", "12:00:00",
                                         "--keys", "3 1"};
  Hooks stop;
  stop.marker = StopAt("scene S7");
  auto args = base;
  args.insert(args.end(), {"--frame-hashes", In("full.txt"), "--trace", In("trace.txt"), "--trace-events", "scene"});
  ASSERT_EQ(Play(args, &stop), 0);
  const std::vector<HashLine> full = ReadHashes(In("full.txt"));
  const std::string trace = ReadText(In("trace.txt"));
  ASSERT_FALSE(full.empty());

  struct Case {
    std::string startAt;
    pc::Picos from;   // the first frame shown is the first one after this time (or at it)
    bool atOrAfter;
  };
  const pc::Picos s6 = SceneTime(trace, 6), s2 = SceneTime(trace, 2);
  ASSERT_GT(s6, 0u);
  ASSERT_GT(s2, 0u);
  const Case cases[] = {
      {"S6", s6, false},
      {"S2", s2, false},
      {"75.5s", 75'500'000'000'000ULL, true},  // within S5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startAt);
    const std::string out = In("from-" + c.startAt + ".txt");
    auto a = base;
    a.insert(a.end(), {"--start-at", c.startAt, "--frame-hashes", out});
    ASSERT_EQ(Play(a, &stop), 0);
    const std::vector<HashLine> part = ReadHashes(out);
    ASSERT_FALSE(part.empty());
    // The frame under way when a scene begins has lines of the scene before: it may be left out,
    // but nothing more.
    std::uint64_t want = UINT64_MAX;
    for (const HashLine& h : full)
      if (c.atOrAfter ? h.time >= c.from : h.time > c.from) {
        want = h.number;
        break;
      }
    if (c.atOrAfter) EXPECT_EQ(part.front().number, want);
    else EXPECT_LE(part.front().number - want, 1u) << "first shown " << part.front().number << ", first after the marker " << want;
    ASSERT_LT(part.front().number, full.size());
    const std::size_t first = static_cast<std::size_t>(part.front().number);
    ASSERT_EQ(full[first].number, part.front().number);
    ASSERT_EQ(part.size(), full.size() - first);
    for (std::size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i].line, full[first + i].line) << "line " << i;
  }
}

// A scene that begins without a mode set begins in the middle of a frame: that frame was not
// drawn while the PC ran unseen, so it is not shown; the next one is, whole.
TEST_F(RunnerTest, TheFrameUnderWayWhenTheSceneBeginsIsNotShown) {
  const auto program = [] {
    pc::DOS().Write("NEON LAGOON");  // something on the top lines of the text screen
    pc::DOS().Delay(100);
    pc::Marker("scene S1");
    pc::DOS().Delay(100);
    throw pc::ProgramEnd{0};
  };
  ASSERT_EQ(Play({"--headless", "--frame-hashes", In("full.txt"), "--trace", In("trace.txt"), "--trace-events", "scene"},
                 nullptr, program),
            0);
  ASSERT_EQ(Play({"--headless", "--frame-hashes", In("part.txt"), "--start-at", "S1"}, nullptr, program), 0);
  const std::vector<HashLine> full = ReadHashes(In("full.txt")), part = ReadHashes(In("part.txt"));
  const std::uint64_t straddling = FirstFrameAfter(full, SceneTime(ReadText(In("trace.txt")), 1));
  ASSERT_LT(straddling + 1, full.size());
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(part.front().number, straddling + 1);
  ASSERT_EQ(part.size(), full.size() - (straddling + 1));
  for (std::size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i].line, full[straddling + 1 + i].line);
}

TEST_F(RunnerTest, StartAtThatIsNeverReachedIsAnErrorAndRecordsNothing) {
  // Escape in the title cards ends the show long before S6; 900 s is past its end.
  for (const char* at : {"S6", "900s"}) {
    SCOPED_TRACE(at);
    const int code = Play({"--headless", "--machine", "instant", "--keys", "1 1 @2s <Esc>", "--start-at", at,
                           "--frame-hashes", In("h.txt"), "--record", In("never.mkv")},
                          nullptr);
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(ReadText(In("h.txt")).empty());
    EXPECT_FALSE(fs::exists(In("never.mkv")));
    EXPECT_FALSE(fs::exists(In("never.mkv.partial")));
  }
}

// What the keyboard received, keys lost to the masked interrupt included, replays to the same
// frames; the replay's own log is the same log.
TEST_F(RunnerTest, KeyLogReplaysTheSameFramesBitForBit) {
  Hooks stop;
  stop.marker = StopAt("scene S3");
  // x is read by an escape poll in S1; a, b and c come after S2 masked the keyboard.
  ASSERT_EQ(Play({"--headless", "--keys", "2 1 @3s x @40s a b +1s c", "--time-of-day", "23:59:58", "--record-keys",
                  In("keys.txt"), "--frame-hashes", In("run.txt")},
                 &stop),
            0);
  const std::string log = ReadText(In("keys.txt"));
  EXPECT_EQ(log.rfind("neonlagoon-keys 1\ntime-of-day 23:59:58\nmachine auto\n", 0), 0u) << log;
  std::vector<std::string> keyLines;
  {
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && l[0] >= '0' && l[0] <= '9') keyLines.push_back(l);
  }
  const std::vector<std::string> wantKeys = {"0 0332", "0 0231", "3000000000000 2D78", "40000000000000 1E61",
                                             "40000000000000 3062", "41000000000000 2E63"};
  EXPECT_EQ(keyLines, wantKeys);

  // The replay takes time of day and machine from the log.
  ASSERT_EQ(Play({"--headless", "--keys-file", In("keys.txt"), "--record-keys", In("again.txt"), "--frame-hashes",
                  In("replay.txt")},
                 &stop),
            0);
  const std::string run = ReadText(In("run.txt")), replay = ReadText(In("replay.txt"));
  EXPECT_GT(run.size(), 4000u * 20);
  EXPECT_TRUE(run == replay) << "the replay's frames differ";
  EXPECT_EQ(ReadText(In("again.txt")), log);

  // A different time of day would be another run: refused before anything runs.
  EXPECT_EQ(Play({"--headless", "--keys-file", In("keys.txt"), "--time-of-day", "10:00:00"}, nullptr), 2);
}

// ---------------------------------------------------------------------------- the window

class WindowRunTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    if (IsSkipped()) return;
    const auto& d = host::testing::TestDisplay::Get();
    if (d.display().empty()) GTEST_SKIP() << d.why();
    d.Use();
  }
  static void PushKey(Uint32 type, SDL_Scancode sc, Uint16 mod) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  static void Press(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    PushKey(SDL_KEYDOWN, sc, mod);
    PushKey(SDL_KEYUP, sc, mod);
  }
};

// Keys typed in the window while the setup waits, at whatever virtual time they arrive, are
// logged so that a headless replay shows the window's frames again.
TEST_F(WindowRunTest, KeysTypedInTheWindowReplayHeadless) {
  Hooks live;
  bool fast = false;
  int sinceS1 = -1;
  live.frame = [&](const pc::Frame& f) {
    if (!fast) {
      PushKey(SDL_KEYDOWN, SDL_SCANCODE_F12, KMOD_LALT);  // fast-forward, held to the end
      fast = true;
    }
    if (f.number == 30) Press(SDL_SCANCODE_3);
    if (f.number == 45) Press(SDL_SCANCODE_1);
    if (sinceS1 >= 0 && ++sinceS1 == 120) Press(SDL_SCANCODE_F9, KMOD_LCTRL);
  };
  live.marker = [&](std::string_view text) {
    if (text == "scene S1") sinceS1 = 0;
  };
  ASSERT_EQ(Play({"--record-keys", In("keys.txt"), "--frame-hashes", In("window.txt")}, &live), 0);
  const std::vector<HashLine> shown = ReadHashes(In("window.txt"));
  ASSERT_GT(shown.size(), 150u);

  Hooks stop;
  const std::uint64_t last = shown.back().number;
  stop.frame = [last](const pc::Frame& f) {
    if (f.number >= last) throw pc::HostStop{};
  };
  ASSERT_EQ(Play({"--headless", "--keys-file", In("keys.txt"), "--frame-hashes", In("replay.txt")}, &stop), 0);
  EXPECT_TRUE(ReadText(In("window.txt")) == ReadText(In("replay.txt"))) << "the replay's frames differ";
}

// Ctrl+PgDn and Ctrl+PgUp restart the PC and run unseen to the next or previous scene; every
// frame the run shows is the frame of that number in one run from power-on, and the key log is
// the log of the last run (the host keys never reach the PC). Every power-on plays the asset file
// the program chose at its start, here one that DOS's current directory does not hold.
TEST_F(WindowRunTest, SceneKeysRestartThePcAndShowTheFramesOfOneRun) {
  dosDirectory_ = dir_.string();
  const std::vector<std::string> base = {"--machine", "instant", "--time-of-day", "08:30:00", "--keys", "2 1",
                                         "--assets", fs::absolute("neonlago.dat").string()};
  Hooks hooks;
  bool fast = false;
  int phase = 0, count = -1;
  hooks.frame = [&](const pc::Frame&) {
    if (!fast) {
      PushKey(SDL_KEYDOWN, SDL_SCANCODE_F12, KMOD_LALT);
      fast = true;
    }
    if (count < 0 || ++count != 60) return;
    count = -1;
    if (phase == 1) Press(SDL_SCANCODE_PAGEDOWN, KMOD_LCTRL);        // S1 -> S2
    else if (phase == 2) Press(SDL_SCANCODE_PAGEUP, KMOD_RCTRL);     // S2 -> S1
    else if (phase == 3) Press(SDL_SCANCODE_F9, KMOD_LCTRL);         // quit
  };
  hooks.marker = [&](std::string_view text) {
    // The scene each phase waits for; reached live, since the unseen run ends at it.
    if ((phase == 0 && text == "scene S1") || (phase == 1 && text == "scene S2") || (phase == 2 && text == "scene S1")) {
      ++phase;
      count = 0;
    }
  };
  auto args = base;
  args.insert(args.end(), {"--frame-hashes", In("window.txt"), "--record-keys", In("keys.txt"), "--trace",
                           In("trace.txt"), "--trace-events", "scene"});
  ASSERT_EQ(Play(args, &hooks), 0);
  EXPECT_EQ(phase, 3);

  Hooks stop;
  stop.marker = StopAt("scene S3");
  auto ref = base;
  ref.insert(ref.end(), {"--headless", "--frame-hashes", In("full.txt"), "--trace", In("full-trace.txt"),
                         "--trace-events", "scene"});
  ASSERT_EQ(Play(ref, &stop), 0);
  const std::vector<HashLine> full = ReadHashes(In("full.txt"));
  const std::string fullTrace = ReadText(In("full-trace.txt"));
  const std::vector<HashLine> shown = ReadHashes(In("window.txt"));
  ASSERT_FALSE(shown.empty());

  // Every frame shown is the reference's frame of that number; the numbers jump twice.
  std::vector<std::uint64_t> jumpsTo;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_LT(shown[i].number, full.size());
    ASSERT_EQ(shown[i].line, full[shown[i].number].line) << "window line " << i;
    if (i > 0 && shown[i].number != shown[i - 1].number + 1) jumpsTo.push_back(shown[i].number);
  }
  ASSERT_EQ(jumpsTo.size(), 2u);
  EXPECT_LE(jumpsTo[0] - FirstFrameAfter(full, SceneTime(fullTrace, 2)), 1u);
  EXPECT_LE(jumpsTo[1] - FirstFrameAfter(full, SceneTime(fullTrace, 1)), 1u);

  // The log is the last run's: the two setup answers only.
  const std::string log = ReadText(In("keys.txt"));
  EXPECT_NE(log.find("\nmachine instant\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.find("display-code")), "display-code 08\n0 0332\n0 0231\n");
  const std::string trace = ReadText(In("trace.txt"));
  EXPECT_NE(trace.find(" restart S2\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" restart S1\n"), std::string::npos) << trace;
}

}  // namespace
}  // namespace host

// A bad command line ends with 2 and runs nothing; --help and --version end with 0.
TEST(CommandLineExit, BadOptionsGiveTwoHelpAndVersionZero) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--bogus"}, 2},
      {{"--vesa-memory", "10"}, 2},
      {{"--frame-range"}, 2},
      {{"--frame-range", "9:3"}, 2},
      {{"--machine", "pentium"}, 2},
      {{"--time-of-day", "25:00:00"}, 2},
      {{"--keys", "<Nope>"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), "neonlagoon");
    std::vector<char*> argv;
    for (std::string& a : c.args) argv.push_back(a.data());
    host::Options o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto code = host::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(code.has_value()) << c.args[1];
    EXPECT_EQ(*code, c.code) << c.args[1] << ": " << err;
    if (c.code == 2) {
      EXPECT_FALSE(err.empty()) << c.args[1];
    }
  }
}

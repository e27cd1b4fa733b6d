// The real program, headless, as a child process: its exit codes, the console mirrored on
// standard output, the key script, the trace, and runs that repeat frame for frame.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop/tests/program_child.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kAssetFileSize = 1295488;

using host::testing::BuildDir;
using host::testing::ReadAll;
using Result = host::testing::ProgramResult;

// A started child: neonlagoon in dir, headless, standard output and error into files there.
// The user's data folder is the test's own ($XDG_DATA_HOME, empty unless a test fills it).
class Child {
 public:
  Child(const fs::path& dir, const std::string& name, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::string>> env = {})
      : dir_(dir), name_(name) {
    args.insert(args.begin(), "--headless");
    env.insert(env.begin(), {"XDG_DATA_HOME", (dir / "data").string()});
    pid_ = host::testing::StartProgram({.cwd = dir,
                                        .args = std::move(args),
                                        .out = dir / (name + ".out"),
                                        .err = dir / (name + ".err"),
                                        .env = std::move(env)});
  }
  Result Wait() {
    Result r;
    r.status = host::testing::WaitProgram(pid_);
    pid_ = -1;
    r.out = ReadAll(dir_ / (name_ + ".out"));
    r.err = ReadAll(dir_ / (name_ + ".err"));
    return r;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
  }

 private:
  fs::path dir_;
  std::string name_;
  pid_t pid_ = -1;
};

// A scratch folder as DOS's current directory, with the default asset file or a cut copy of it.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(BuildDir() / "neonlagoon") || !fs::exists(BuildDir() / "neonlago.dat"))
      GTEST_SKIP() << "neonlagoon or neonlago.dat not built";
    dir_ = fs::temp_directory_path() / ("nl-program-e2e-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // bytes < 0: the whole file; 0: no file.
  void AssetFile(long long bytes = -1) {
    fs::remove(dir_ / "neonlago.dat");
    if (bytes == 0) return;
    fs::copy_file(BuildDir() / "neonlago.dat", dir_ / "neonlago.dat");
    if (bytes > 0) fs::resize_file(dir_ / "neonlago.dat", static_cast<std::uintmax_t>(bytes));
  }
  Result Run(const std::vector<std::string>& args, const std::string& name = "run",
             std::vector<std::pair<std::string, std::string>> env = {}) {
    return Child(dir_, name, args, std::move(env)).Wait();
  }
  std::string File(const std::string& name) { return ReadAll(dir_ / name); }
  fs::path dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Trace lines without their time stamps, of one event kind ("" for all).
std::vector<std::string> Events(const std::string& trace, const std::string& kind = "") {
  std::vector<std::string> v;
  for (const std::string& l : Lines(trace)) {
    const std::string rest = l.substr(l.find(' ') + 1);
    if (kind.empty() || rest.rfind(kind + " ", 0) == 0) v.push_back(rest);
  }
  return v;
}

double LastTimeOf(const std::string& trace, const std::string& event) {
  double t = -1;
  for (const std::string& l : Lines(trace))
    if (l.substr(l.find(' ') + 1) == event) t = std::stod(l.substr(0, l.find(' '))) / 1e6;
  return t;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// The terminal mirror: code page 437 as UTF-8, lines ending in CR LF.
const std::string kSetupOnStdout =
    "VELDRAN CREW - NEON LAGOON - Setup\r\n"
    "\r\n"
    "Your Computer Speed:\r\n"
    "1. Slow   (386 DX 40)\r\n"
    "2. Medium (486 DLC/DX 40)\r\n"
    "3. Fast   (486 DX2 66 or better)\r\n"
    "Choose:\r\n"
    "\r\n"
    "Monitor : VGA - Color\r\n"
    "\r\n"
    "Your monitor:\r\n"
    "1. Color\r\n"
    "2. Mono\r\n"
    "Choose:";

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string ExitBoxOnStdout() {
  const std::string h = Repeat("\u2500", 77), v = "\u2502";
  const auto row = [&](const std::string& text) { return v + text + std::string(77 - text.size(), ' ') + v + "\r\n"; };
  return "\u250C" + h + "\u2510\r\n" + row(" VELDRAN CREW - NEON LAGOON") + "\u251C" + h + "\u2524\r\n" +
         row("   CONTACT WITH US:") + row("                   Quarvelin : 06-1-555-0134 (Adam)") +
         row("                   Strax     : 06-1-555-0178 (Bence)") +
         row("                   PeLk      : 06-1-555-0192 (Ida)") + "\u251C" + h + "\u2524\r\n" +
         row(" We will meet somewhere some day...") + "\u2514" + h + "\u2518\r\n";
}

std::vector<std::string> AllScenes() {
  std::vector<std::string> v;
  for (int n = 0; n <= 17; ++n) v.push_back("scene S" + std::to_string(n));
  return v;
}

// --- The whole show -----------------------------------------------------------------------------

TEST_F(ProgramTest, WholeShowWritesTheSetupAndTheExitBoxToStandardOutput) {
  AssetFile();
  const Result r = Run({"--keys", "3 2", "--time-of-day", "12:00:00", "--trace", "trace.txt", "--trace-events",
                        "scene,marker,exit"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The setup, its prompt line ended when S1 takes the screen, then the box: nothing else.
  EXPECT_EQ(r.out, kSetupOnStdout + "\r\n" + ExitBoxOnStdout());
  EXPECT_EQ(r.err, "");
  const std::string trace = File("trace.txt");
  EXPECT_EQ(Join(Events(trace, "scene")), Join(AllScenes()));
  EXPECT_EQ(Join(Events(trace, "marker")), "marker speed 3\n");
  EXPECT_EQ(Join(Events(trace, "profile")), "profile 486dx2-66\n");  // the speed class picks the machine
  ASSERT_FALSE(Events(trace).empty());
  EXPECT_EQ(Events(trace).back(), "exit 0");
}

// --- Escape through the key script ----------------------------------------------------------------

// Slow class: the first card fades in for 64 x 20 ms, then holds 101 passes of 10 ms.
TEST_F(ProgramTest, EscapeInTheFirstTitleCardsHoldEndsTheShowThere) {
  AssetFile();
  for (const char* keys : {"1 1 @1800ms <Esc>", "1 1 +1.8s <Esc>", "1 1 @1.8s <Esc>"}) {
    SCOPED_TRACE(keys);
    const Result r = Run({"--keys", keys, "--trace", "trace.txt", "--trace-events", "scene,exit,key"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSetupOnStdout + "\r\n" + ExitBoxOnStdout());
    const std::string trace = File("trace.txt");
    EXPECT_EQ(Join(Events(trace, "scene")), "scene S0\nscene S1\n");
    EXPECT_EQ(Events(trace, "key").back(), "key 011B read");
    // Read within a pass, then the fade and the text mode: long before the second card.
    const double exit = LastTimeOf(trace, "exit 0");
    EXPECT_GT(exit, 1.8);
    EXPECT_LT(exit, 3.5);
  }
}

// Escape typed in the middle of S2, S10 and S16 and just after S17 began (scenes that poll), after
// the keyboard mask: lost, and the show is what it is without them, to the end of the credits.
TEST_F(ProgramTest, EscapeTypedAfterSceneTwoBeganIsLost) {
  AssetFile();
  const std::vector<std::string> common = {"--time-of-day", "12:00:00", "--trace-events", "scene,marker,exit,key,mode"};
  std::vector<std::string> plainArgs = common;
  plainArgs.insert(plainArgs.end(), {"--keys", "2 1", "--trace", "plain.txt"});
  const Result plain = Run(plainArgs, "plain");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plainTrace = File("plain.txt");
  const auto at = [&](int scene) { return LastTimeOf(plainTrace, "scene S" + std::to_string(scene)); };
  ASSERT_GT(at(17), 0);
  std::string keys = "2 1";
  for (double t : {(at(2) + at(3)) / 2, (at(10) + at(11)) / 2, (at(16) + at(17)) / 2, at(17) + 0.1})
    keys += " @" + std::to_string(static_cast<long long>(t * 1000)) + "ms <Esc>";

  std::vector<std::string> keyedArgs = common;
  keyedArgs.insert(keyedArgs.end(), {"--keys", keys, "--trace", "keyed.txt"});
  const Result keyed = Run(keyedArgs, "keyed");
  EXPECT_EQ(keyed.status, 0) << keyed.err;
  EXPECT_EQ(keyed.out, plain.out);
  const std::string keyedTrace = File("keyed.txt");
  // The same events at the same virtual times, but for the four lost keys.
  std::vector<std::string> lost, rest;
  for (const std::string& l : Lines(keyedTrace))
    (l.find(" key 011B ") != std::string::npos ? lost : rest).push_back(l);
  EXPECT_EQ(Join(Events(Join(lost))), Repeat("key 011B lost\n", 4)) << keys;
  EXPECT_EQ(Join(rest), Join(Lines(plainTrace)));
  EXPECT_EQ(Join(Events(keyedTrace, "scene")), Join(AllScenes()));
}

// --- Run-time errors --------------------------------------------------------------------------------

// A file that is there but short fails as the show always failed, wherever the program found it.
TEST_F(ProgramTest, AssetFileFailuresExitWithTheErrorNumberAfterTheReport) {
  const struct {
    const char* name;
    long long bytes;
    const char* where;  // "" the current folder, "data" the user's data folder, "assets" --assets
    int status;
    const char* scene;
    const char* what;
  } cases[] = {
      {"one byte short", static_cast<long long>(kAssetFileSize) - 1, "", 100, "S16",
       "read past the end of neonlago.dat at offset 1295487 (the file has 1295487 bytes), in scene S16"},
      {"shorter than a font, in the user's data folder", 15871, "data", 100, "S1",
       "read of 15872 bytes past the end of neonlago.dat at offset 0 (the file has 15871 bytes), in scene S1"},
      {"a picture short, named by --assets", 40000, "assets", 100, "S2",
       "past the end of neonlago.dat at offset 40000 (the file has 40000 bytes), in scene S2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssetFile(c.bytes);
    std::vector<std::string> args = {"--keys", "3 1", "--trace", "trace.txt", "--trace-events", "scene,exit"};
    if (std::string(c.where) == "data") {
      fs::create_directories(dir_ / "data/neonlagoon");
      fs::rename(dir_ / "neonlago.dat", dir_ / "data/neonlagoon/neonlago.dat");
    } else if (std::string(c.where) == "assets") {
      fs::rename(dir_ / "neonlago.dat", dir_ / "mine.dat");
      args.insert(args.end(), {"--assets", "mine.dat"});
    }
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The report is the last line on standard output, after the text mode set took the screen.
    const std::string head = "\r\nRuntime error " + std::to_string(c.status) + ": ";
    const std::size_t at = r.out.rfind(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, at), kSetupOnStdout);
    const std::string report = r.out.substr(at + 2);
    EXPECT_EQ(report.find("\r\n"), report.size() - 2) << report;
    EXPECT_NE(report.find(c.what), std::string::npos) << report;
    EXPECT_EQ(r.out.find("\u2502"), std::string::npos);  // no exit box
    const std::vector<std::string> events = Events(File("trace.txt"));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], std::string("scene ") + c.scene);
    EXPECT_EQ(events[events.size() - 2].rfind("error " + std::to_string(c.status) + " ", 0), 0u);
    EXPECT_EQ(events.back(), "exit " + std::to_string(c.status));
    fs::remove_all(dir_ / "data");
    fs::remove(dir_ / "mine.dat");
  }
}

// --- Which asset file ---------------------------------------------------------------------------

// --assets, else the first of the current folder, the user's data folder ($XDG_DATA_HOME, by
// default ~/.local/share) and the installed one. Files of different sizes, too short for the
// first font, tell by the run-time error which one the show read.
TEST_F(ProgramTest, AssetFileComesFromTheOptionTheCurrentFolderOrTheDataFolder) {
  const auto put = [&](const fs::path& file, std::size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, '\0');
  };
  const fs::path here = dir_ / "neonlago.dat", data = dir_ / "data/neonlagoon/neonlago.dat",
                 home = dir_ / "home/.local/share/neonlagoon/neonlago.dat", mine = dir_ / "mine.dat";
  const struct {
    const char* name;
    std::vector<std::pair<fs::path, std::size_t>> files;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t taken;  // the size of the file the show read
  } cases[] = {
      {"the current folder first", {{here, 100}, {data, 200}}, {}, {}, 100},
      {"then the user's data folder", {{data, 200}}, {}, {}, 200},
      {"--assets before the rest", {{here, 100}, {data, 200}, {mine, 300}}, {"--assets", "mine.dat"}, {}, 300},
      {"--assets=FILE, absolute", {{here, 100}, {mine, 300}}, {"--assets=" + mine.string()}, {}, 300},
      {"~/.local/share without XDG_DATA_HOME",
       {{home, 400}},
       {},
       {{"XDG_DATA_HOME", ""}, {"HOME", (dir_ / "home").string()}},
       400},
      {"~/.local/share when XDG_DATA_HOME is relative",
       {{home, 400}, {dir_ / "data-rel/neonlagoon/neonlago.dat", 500}},
       {},
       {{"XDG_DATA_HOME", "data-rel"}, {"HOME", (dir_ / "home").string()}},
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [file, bytes] : c.files) put(file, bytes);
    std::vector<std::string> args = {"--keys", "1 1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args, "run", c.env);
    EXPECT_EQ(r.status, 100) << r.err;
    EXPECT_NE(r.out.find("(the file has " + std::to_string(c.taken) + " bytes), in scene S1"), std::string::npos)
        << r.out;
    for (const auto& [file, bytes] : c.files) fs::remove(file);
  }
}

// Nowhere: one line before the setup names the places looked in and the option, exit 2.
TEST_F(ProgramTest, MissingAssetFileIsSaidBeforeThePcIsSwitchedOn) {
  if (fs::exists(fs::path(NL_DATADIR) / "neonlago.dat"))
    GTEST_SKIP() << "the installed " << NL_DATADIR << "/neonlago.dat would be found";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> said;
  } cases[] = {
      {"none anywhere",
       {"--keys", "3 1", "--trace", "trace.txt"},
       {"no neonlago.dat in the current folder, ", (dir_ / "data/neonlagoon").string(), NL_DATADIR,
        "; name one with --assets FILE"}},
      {"--assets names no file", {"--assets", "nothere.dat", "--keys", "3 1"}, {"--assets nothere.dat: no such file"}},
      {"--assets names a folder", {"--assets", dir_.string()}, {"is a folder"}},
  };
  AssetFile(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "the setup ran";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("neonlagoon: ", 0), 0u) << r.err;
    for (const std::string& words : c.said) EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "trace.txt"));
  }
}

// --- The key script -------------------------------------------------------------------------------

TEST_F(ProgramTest, MalformedKeyScriptsAreRefusedBeforeAnythingRuns) {
  AssetFile();
  const struct {
    const char* keys;
    const char* named;  // the token the message names
  } cases[] = {
      {"1 <Bogus>", "\"<Bogus>\""},  {"1 1 @12", "\"@12\""},     {"1 +2x", "\"+2x\""},
      {"12", "\"12\""},              {"1 1 @5s @2s", "\"@2s\""}, {"1 @-1s", "\"@-1s\""},
      {"1 <>", "\"<>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Result r = Run({"--keys", c.keys, "--trace", "trace.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("key script"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "trace.txt"));
  }
}

TEST_F(ProgramTest, KeyScriptThatEndsWhileTheSetupWaitsExitsWithThree) {
  AssetFile();
  const Result r = Run({"--keys", "2 7 x"});  // a speed answer, then no monitor answer
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kSetupOnStdout);
  EXPECT_NE(r.err.find("--keys"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scene S0"), std::string::npos) << r.err;
}

// --- Repeatable runs ----------------------------------------------------------------------------------

// Two runs with the same keys and time of day write the same trace and the same hash for every
// frame (--frame-hashes); drawing the pixels changes no timing. Another time of day reseeds the
// random generator, which first shows in the stars of the crawl (S3).
TEST_F(ProgramTest, SameKeysAndTimeOfDayRepeatFrameForFrame) {
  AssetFile();
  const std::vector<std::string> common = {"--keys", "3 1 @2s x @60s <Esc>", "--trace-events",
                                           "scene,marker,exit,frame,key,mode,dos"};
  const auto args = [&](const std::string& tod, const std::string& name, bool hashes) {
    std::vector<std::string> v = common;
    v.insert(v.end(), {"--time-of-day", tod, "--trace", name + ".txt"});
    if (hashes) v.insert(v.end(), {"--frame-hashes", name + ".fh"});
    return v;
  };
  Child a(dir_, "a", args("08:15:07", "a", false)), b(dir_, "b", args("08:15:07", "b", true)),
      c(dir_, "c", args("08:15:07", "c", true)), d(dir_, "d", args("23:00:01", "d", true));
  const Result ra = a.Wait(), rb = b.Wait(), rc = c.Wait(), rd = d.Wait();
  for (const Result* r : {&ra, &rb, &rc, &rd}) EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(rb.out, ra.out);
  EXPECT_EQ(rc.out, ra.out);
  const std::string traceA = File("a.txt");
  EXPECT_TRUE(File("b.txt") == traceA) << "drawing the frames changed the trace";
  EXPECT_TRUE(File("c.txt") == traceA);

  // Frame numbers by scene, from the trace; one hash line per frame.
  std::map<std::string, std::string> sceneOf;
  std::string scene;
  for (const std::string& e : Events(traceA)) {
    if (e.rfind("scene ", 0) == 0) scene = e.substr(6);
    if (e.rfind("frame ", 0) == 0) sceneOf[e.substr(6, e.find(' ', 6) - 6)] = scene;
  }
  const std::vector<std::string> hb = Lines(File("b.fh")), hc = Lines(File("c.fh")), hd = Lines(File("d.fh"));
  ASSERT_GT(hb.size(), 10000u);
  EXPECT_EQ(hb.size(), sceneOf.size());
  ASSERT_EQ(hb.size(), hc.size());
  for (std::size_t i = 0; i < hb.size(); ++i) ASSERT_EQ(hb[i], hc[i]) << "line " << i;
  std::size_t i = 0;
  while (i < std::min(hb.size(), hd.size()) && hb[i] == hd[i]) ++i;
  ASSERT_LT(i, hb.size()) << "another time of day changed no frame";
  EXPECT_EQ(sceneOf[hb[i].substr(0, hb[i].find(' '))], "S3") << hb[i];

  // Each frame line carries its frame's own time, the hash line's in whole microseconds (not the
  // time the beam caught up with it after a wait), and the trace stays in time order.
  std::vector<std::string> frameLines;
  unsigned long long before = 0;
  for (const std::string& l : Lines(File("b.txt"))) {
    const unsigned long long t = std::stoull(l.substr(0, l.find(' ')));
    ASSERT_LE(before, t) << "out of time order: " << l;
    before = t;
    if (l.compare(l.find(' '), 7, " frame ") == 0) frameLines.push_back(l);
  }
  ASSERT_EQ(frameLines.size(), hb.size());
  for (std::size_t k = 0; k < hb.size(); ++k) {
    std::istringstream h(hb[k]);
    unsigned long long number = 0, ps = 0;
    std::string mode;
    h >> number >> ps >> mode;
    ASSERT_EQ(frameLines[k], std::to_string(ps / 1'000'000) + " frame " + std::to_string(number) + " " + mode);
  }
}

}  // namespace

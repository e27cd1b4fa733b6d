// What the terminal speaks, asked of it: the answers read out of what a terminal sends, and the
// program in a pseudo-terminal that answers like xterm with sixels, like kitty, late, or not
// at all: `auto` takes what the terminal says, and nothing of an answer reaches the PC's
// keyboard or the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop/terminal_queries.h"
#include "host/desktop/terminal_layout.h"
#include "host/desktop/tests/program_child.h"
#include "host/desktop/tests/pty_run.h"
#include "host/desktop/tests/terminal_decode.h"
#include "host/desktop/tests/vt_screen.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using testing::PtyRun;

TEST(TerminalQueries, AnswersAreReadAndKeysKept) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // as they arrive
    bool answered, sixels, kitty;
    int cellW, cellH, maxW, maxH, registers;
    std::string typed;
  };
  const Case cases[] = {
      {"xterm as a VT340 with 256 registers",
       {"\x1b[?2;0;1000;1000S\x1b[?1;0;256S\x1b[?63;1;2;4;6;9;15;16;22;28c"}, true, true, false, 0, 0, 1000, 1000, 256, ""},
      {"kitty", {"\x1b_Gi=31;OK\x1b\\\x1b[6;20;9t\x1b[4;800;1080t\x1b[?2026;2$y\x1b[?62;c"}, true, false, true, 9, 20, 0, 0, 0, ""},
      {"xterm without sixels", {"\x1b[?2;3S\x1b[?1;3S\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}, true, false, false, 0, 0, 0, 0, 0, ""},
      {"kitty's query refused", {"\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[?62;c"}, true, false, false, 0, 0, 0, 0, 0, ""},
      {"keys typed meanwhile", {"1\x1b[A\x1b[?62;4c2\x1b[B"}, true, true, false, 0, 0, 0, 0, 0, "1\x1b[A2\x1b[B"},
      {"split across reads", {"\x1b_Gi=3", "1;OK\x1b", "\\\x1b[?63;1", ";4c"}, true, true, true, 0, 0, 0, 0, 0, ""},
      {"no device attributes yet", {"\x1b[6;16;8t"}, false, false, false, 8, 16, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalAnswers a;
    std::string in, typed;
    bool done = false;
    for (const std::string& r : c.reads) {
      in += r;
      done = TakeAnswers(&in, &a, &typed);
    }
    EXPECT_EQ(done, c.answered);
    EXPECT_EQ(a.answered, c.answered);
    EXPECT_EQ(a.sixels, c.sixels);
    EXPECT_EQ(a.kitty, c.kitty);
    EXPECT_EQ(a.cellW, c.cellW);
    EXPECT_EQ(a.cellH, c.cellH);
    EXPECT_EQ(a.sixelMaxW, c.maxW);
    EXPECT_EQ(a.sixelMaxH, c.maxH);
    EXPECT_EQ(a.colourRegisters, c.registers);
    EXPECT_EQ(typed, c.typed);
    if (c.answered) {
      EXPECT_EQ(in, "");
    }
  }
  // The queries: the device attributes last; kitty's only where it is wanted.
  EXPECT_EQ(TerminalQueries(true).substr(TerminalQueries(true).size() - 3), "\x1b[c");
  EXPECT_NE(TerminalQueries(true).find("\x1b_G"), std::string::npos);
  EXPECT_EQ(TerminalQueries(false).find("\x1b_G"), std::string::npos);
}


constexpr const char* kXtermSixels = "\x1b[?2;0;1000;1000S\x1b[?1;0;256S\x1b[?63;1;2;4;6;9;15;16;22;28c";
constexpr const char* kXtermPlain = "\x1b[?2;3S\x1b[?1;3S\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
constexpr const char* kKitty = "\x1b_Gi=31;OK\x1b\\\x1b[6;20;9t\x1b[4;500;720t\x1b[?62;c";
constexpr const char* kQueryEnd = "\x1b[c";
// What each kind of picture starts with.
constexpr const char* kSixels = "\x1bP0;1;0q";
constexpr const char* kKittyImage = "\x1b_Ga=T,";
constexpr const char* kMosaic = "\x1b[48;2;";

// A still: the first VESA picture is held from here for several seconds.
const std::vector<std::string> kStill = {"--machine", "instant", "--keys", "1 1", "--time-of-day", "12:00:00",
                                         "--start-at", "20s"};

class TerminalAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::BuildDir() / "neonlagoon")) GTEST_SKIP() << "neonlagoon not built";
    dir_ = fs::temp_directory_path() / ("nl_answers_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // What came after the pictures' screen went up.
  static std::string OnScreen(const std::string& out) {
    const std::size_t at = out.find("\x1b[?1049h");
    return at == std::string::npos ? "" : out.substr(at);
  }
  fs::path dir_;
};

TEST_F(TerminalAnswersTest, AutoTakesWhatTheTerminalSays) {
  struct Case {
    const char* name;
    const char* answer;  // nullptr: the terminal does not answer
    std::string term;
    std::string expect, absent;
  };
  const Case cases[] = {
      {"xterm with sixels", kXtermSixels, "xterm-256color", kSixels, kMosaic},
      {"kitty", kKitty, "xterm-256color", kKittyImage, kSixels},
      {"xterm without sixels", kXtermPlain, "xterm-256color", kMosaic, kSixels},
      {"kitty's TERM, but another terminal answers", kXtermPlain, "xterm-kitty", kMosaic, kKittyImage},
      {"no answer: TERM says kitty", nullptr, "xterm-kitty", kKittyImage, kMosaic},
      {"no answer: TERM says nothing of pictures", nullptr, "xterm-256color", kMosaic, kKittyImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun::Setup setup;
    setup.env = {{"TERM", c.term}, {"COLORTERM", "truecolor"}};
    PtyRun run(dir_, kStill, true, setup);
    ASSERT_TRUE(run.WaitFor(kQueryEnd)) << run.output();
    if (c.answer) run.Type(c.answer);
    ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
    run.Collect(600);
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.WaitExit());
    const std::string screen = OnScreen(run.output());
    EXPECT_NE(screen.find(c.expect), std::string::npos);
    EXPECT_EQ(screen.find(c.absent), std::string::npos);
    if (std::string(c.name) == "kitty") {
      // Over the cells of the size kitty gave (9 x 20 pixels).
      testing::VtScreen vt(80, 25);
      vt.Feed(screen);
      testing::KittyImage img;
      ASSERT_TRUE(testing::LastKittyImage(vt.kitty(), &img));
      EXPECT_EQ(testing::KittyKey(img.control, "c"), FitPicture(80, 25, 9, 20).cols);
      EXPECT_EQ(testing::KittyKey(img.control, "r"), FitPicture(80, 25, 9, 20).rows);
    }
  }
}

TEST_F(TerminalAnswersTest, SixelsGrowAsWideAsTheTerminalAllows) {
  // 120 x 40 cells of the assumed 10 x 20 pixels want a picture 1040 pixels wide.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the terminal allows 1000 x 1000" : "no answer: at most 640 wide");
    std::vector<std::string> args = kStill;
    args.insert(args.end(), {"--terminal-graphics", "sixels"});
    PtyRun::Setup setup;
    setup.cols = 120, setup.rows = 40;
    PtyRun run(dir_, args, true, setup);
    ASSERT_TRUE(run.WaitFor(kQueryEnd)) << run.output();
    if (answered) run.Type(kXtermSixels);
    ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
    run.Collect(600);
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.WaitExit());
    const std::string& out = run.output();
    const std::size_t start = out.rfind("\x1bP0;1;0q");
    ASSERT_NE(start, std::string::npos);
    const auto img = testing::DecodeSixels(std::string_view(out).substr(start, out.find("\x1b\\", start) + 2 - start));
    ASSERT_TRUE(img.ok);
    if (answered) {
      EXPECT_GT(img.width, 900);
      EXPECT_LE(img.width, 1000);
    } else {
      EXPECT_LE(img.width, 640);
    }
    EXPECT_NEAR(static_cast<double>(img.width) / img.height, 4.0 / 3.0, 0.01);
  }
}

// Key events of the trace that the terminal typed: "0231" for each '1'.
std::vector<std::string> TypedKeys(const fs::path& trace) {
  std::ifstream in(trace);
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(" key ");
    if (at != std::string::npos && line.find(" typed") != std::string::npos) keys.push_back(line.substr(at + 5, 4));
  }
  return keys;
}

TEST_F(TerminalAnswersTest, NoAnswerReachesTheKeyboardOrTheScreen) {
  // Kitty's and xterm's answers, digits among them which the setup would take, with a key
  // typed right behind them: in time (while the program waits for them) and late (at the
  // setup's question, when the keyboard is read).
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "in time");
    const fs::path trace = dir_ / "trace.txt";
    PtyRun run(dir_, {"--machine", "instant", "--realtime", "--trace", trace.string(), "--trace-events", "key"}, true);
    ASSERT_TRUE(run.WaitFor(kQueryEnd)) << run.output();
    if (late) {
      ASSERT_TRUE(run.WaitFor("Choose:")) << run.output();
    }
    const std::size_t before = run.output().size();
    run.Type(std::string(kKitty) + kXtermSixels + "1");
    ASSERT_TRUE(run.WaitFor("Choose:", 2)) << run.output();
    run.Collect(400);
    const std::string after = run.output().substr(before);
    EXPECT_EQ(after.find("63;1"), std::string::npos) << "the answer was echoed";
    EXPECT_EQ(after.find("i=31"), std::string::npos) << "the answer was echoed";
    // The setup got the typed key alone: one question more, then it still waits.
    int questions = 0;
    for (std::size_t at = run.output().find("Choose:"); at != std::string::npos; at = run.output().find("Choose:", at + 1))
      ++questions;
    EXPECT_EQ(questions, 2);
    run.Type("1");
    // Escape ends the show (and the trace is written whole).
    ASSERT_TRUE(run.WaitFor("Esc ends the show")) << run.output();
    run.Type("\x1b");
    ASSERT_TRUE(run.WaitExit()) << run.output();
    EXPECT_EQ(TypedKeys(trace), (std::vector<std::string>{"0231", "0231", "011B"}));
  }
}

TEST_F(TerminalAnswersTest, WithScriptedKeysTheTerminalIsKeptWithoutEchoAndPutBack) {
  // Nobody reads the keys of a scripted run: the terminal is kept without echo while the
  // pictures are up, what it sends is dropped, and its mode comes back at the end.
  PtyRun run(dir_, kStill, true);
  ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
  const std::size_t before = run.output().size();
  run.Type(std::string(kKitty) + kXtermSixels + "typed");
  run.Collect(500);
  EXPECT_EQ(run.Now().c_lflag & ECHO, 0u);
  const std::string after = run.output().substr(before);
  EXPECT_EQ(after.find("63;1"), std::string::npos) << "the answer was echoed";
  EXPECT_EQ(after.find("typed"), std::string::npos) << "typing was echoed";
  kill(run.pid(), SIGTERM);
  ASSERT_TRUE(run.WaitExit());
  EXPECT_EQ(run.Now().c_lflag & (ECHO | ICANON), run.Before().c_lflag & (ECHO | ICANON));
}

}  // namespace
}  // namespace host

// The program in a pseudo-terminal: the console appears as UTF-8, the terminal's keys answer
// the setup, and the terminal's mode comes back however the program ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/desktop/tests/pty_run.h"

namespace {

namespace fs = std::filesystem;
using host::testing::PtyRun;

constexpr tcflag_t kLocalBits = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputBits = ICRNL | IXON;


class TerminalPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("NL_BUILD_DIR");
    if (!build || !fs::exists(fs::path(build) / "neonlagoon")) GTEST_SKIP() << "neonlagoon not built";
    dir_ = fs::temp_directory_path() /
           ("nl_pty_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void ExpectRaw(const PtyRun& run) {
    const struct termios t = run.Now();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "not in raw mode while the show runs";
    EXPECT_NE(t.c_lflag & ISIG, 0u) << "Ctrl+C must still interrupt";
  }
  static void ExpectRestored(const PtyRun& run) {
    const struct termios t = run.Now();
    EXPECT_EQ(t.c_lflag & kLocalBits, run.Before().c_lflag & kLocalBits);
    EXPECT_EQ(t.c_iflag & kInputBits, run.Before().c_iflag & kInputBits);
    EXPECT_EQ(t.c_cc[VMIN], run.Before().c_cc[VMIN]);
    ExpectScreenRestored(run.output());
  }
  // Whenever the pictures' screen went up, it came down again: main screen, cursor, wrapping.
  static void ExpectScreenRestored(const std::string& out) {
    const std::size_t enter = out.rfind("\x1b[?1049h");
    if (enter == std::string::npos) return;
    const std::size_t leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "the alternate screen was never left";
    EXPECT_GT(leave, enter) << "the alternate screen was entered again and not left";
    const std::string after = out.substr(enter);
    EXPECT_NE(after.find("\x1b[?25h"), std::string::npos) << "the cursor was not shown again";
    EXPECT_NE(after.find("\x1b[?7h"), std::string::npos) << "line wrapping was not put back";
    EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l"));
  }
  static bool PicturesUp(const std::string& out) {
    const std::size_t enter = out.rfind("\x1b[?1049h");
    return enter != std::string::npos && out.find("\x1b[?2026l", enter) != std::string::npos &&
           (out.rfind("\x1b[?1049l") == std::string::npos || out.rfind("\x1b[?1049l") < enter);
  }

  // Answers the setup from the terminal: Slow, colour.
  static void AnswerSetup(PtyRun& run) {
    ASSERT_TRUE(run.WaitFor("Choose:", 1)) << run.output();
    ExpectRaw(run);
    run.Type("1");
    ASSERT_TRUE(run.WaitFor("Choose:", 2)) << run.output();
    run.Type("1");
  }

  fs::path dir_;
};

TEST_F(TerminalPtyTest, TypedAnswersAndEscEndTheShowWithTheTerminalRestored) {
  PtyRun run(dir_, {"--machine", "instant", "--realtime"}, true);
  ASSERT_TRUE(run.Started());
  AnswerSetup(run);
  // S1 in pictures: the status line says what Esc does now.
  ASSERT_TRUE(run.WaitFor("S1  0:")) << run.output();
  ASSERT_TRUE(run.WaitFor("Esc ends the show   Ctrl+C quits")) << run.output();
  run.Type("\x1b");  // a lone Esc: the show's escape key
  ASSERT_TRUE(run.WaitExit()) << run.output();
  ASSERT_TRUE(WIFEXITED(run.status()));
  EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.output();
  ExpectRestored(run);
  // The console came through as UTF-8 (the exit box is drawn in code page 437 line characters).
  EXPECT_NE(run.output().find("\u2500"), std::string::npos) << run.output();
}

TEST_F(TerminalPtyTest, RunTimeErrorRestoresTheTerminal) {
  // An asset file that ends within the first picture: its read fails in S2 and the runtime
  // reports an error.
  const char* build = std::getenv("NL_BUILD_DIR");
  const fs::path dat = fs::path(build ? build : ".") / "neonlago.dat";
  if (!fs::exists(dat)) GTEST_SKIP() << "neonlago.dat is not built";
  fs::copy_file(dat, dir_ / "neonlago.dat", fs::copy_options::overwrite_existing);
  fs::resize_file(dir_ / "neonlago.dat", 40000);
  PtyRun run(dir_, {"--machine", "instant"}, false);
  ASSERT_TRUE(run.Started());
  AnswerSetup(run);
  ASSERT_TRUE(run.WaitExit()) << run.output();
  ASSERT_TRUE(WIFEXITED(run.status()));
  EXPECT_NE(WEXITSTATUS(run.status()), 0) << run.output();
  ExpectRestored(run);
}

TEST_F(TerminalPtyTest, SignalsRestoreTheTerminal) {
  struct Case {
    const char* name;
    bool typed;  // Ctrl+C typed on the terminal, else kill(2)
    int sig;
  };
  // At the setup's first question (text), and while the pictures are up.
  for (const bool pictures : {false, true})
  for (const Case c : {Case{"Ctrl+C", true, SIGINT}, Case{"SIGTERM", false, SIGTERM},
                       Case{"SIGHUP", false, SIGHUP}}) {
    SCOPED_TRACE(pictures ? "during the pictures" : "at the setup");
    PtyRun run(dir_, {"--machine", "instant", "--realtime"}, true);
    ASSERT_TRUE(run.Started());
    if (pictures) {
      AnswerSetup(run);
      ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
      run.Collect(300);
      ASSERT_TRUE(PicturesUp(run.output()));
    } else {
      ASSERT_TRUE(run.WaitFor("Choose:", 1)) << run.output();
    }
    ExpectRaw(run);
    if (c.typed) {
      run.Type("\x03");
    } else {
      kill(run.pid(), c.sig);
    }
    ASSERT_TRUE(run.WaitExit()) << c.name;
    EXPECT_TRUE(WIFSIGNALED(run.status())) << c.name;
    if (WIFSIGNALED(run.status())) {
      EXPECT_EQ(WTERMSIG(run.status()), c.sig) << c.name;
    }
    ExpectRestored(run);
  }
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST_F(TerminalPtyTest, SuspendGivesTheShellItsModeAndResumeTakesItBack) {
  PtyRun run(dir_, {"--machine", "instant", "--realtime"}, true, /*jobControl=*/true);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor("Choose:", 1)) << run.output();
  const pid_t job = run.ProgramPid();
  ASSERT_NE(job, run.pid());
  ExpectRaw(run);
  run.Type("\x1a");  // Ctrl+Z
  for (int i = 0; i < 200 && ProcessState(job) != 'T'; ++i) usleep(10 * 1000);
  ASSERT_EQ(ProcessState(job), 'T') << "Ctrl+Z did not stop the program";
  ExpectRestored(run);
  kill(job, SIGCONT);
  for (int i = 0; i < 200 && ProcessState(job) == 'T'; ++i) usleep(10 * 1000);
  usleep(100 * 1000);
  ExpectRaw(run);
  run.Type("1");
  ASSERT_TRUE(run.WaitFor("Choose:", 2)) << run.output();
  kill(job, SIGTERM);
  ASSERT_TRUE(run.WaitExit());
  ExpectRestored(run);
}

TEST_F(TerminalPtyTest, SuspendDuringThePicturesGivesTheShellItsScreenAndResumeRedraws) {
  PtyRun run(dir_, {"--machine", "instant", "--realtime"}, true, /*jobControl=*/true);
  ASSERT_TRUE(run.Started());
  AnswerSetup(run);
  ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
  run.Collect(300);
  ASSERT_TRUE(PicturesUp(run.output()));
  const pid_t job = run.ProgramPid();
  run.Type("\x1a");  // Ctrl+Z
  for (int i = 0; i < 200 && ProcessState(job) != 'T'; ++i) usleep(10 * 1000);
  ASSERT_EQ(ProcessState(job), 'T') << "Ctrl+Z did not stop the program";
  run.Collect(200);
  ExpectRestored(run);  // the shell has its screen and its mode
  const std::size_t stoppedAt = run.output().size();
  kill(job, SIGCONT);
  ASSERT_TRUE(run.WaitFor("\x1b[?1049h", 2)) << "the pictures did not come back";
  run.Collect(500);
  ExpectRaw(run);
  // The whole picture is drawn again after the resume (every row of it, not only what changed).
  EXPECT_TRUE(PicturesUp(run.output()));
  EXPECT_GT(run.output().size() - stoppedAt, 2000u);
  kill(job, SIGTERM);
  ASSERT_TRUE(run.WaitExit());
  ExpectRestored(run);
}

}  // namespace

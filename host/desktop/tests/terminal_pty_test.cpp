// The program in a pseudo-terminal: the console appears as UTF-8, the terminal's keys answer
// the setup, and the terminal's mode comes back however the program ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr tcflag_t kLocalBits = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputBits = ICRNL | IXON;

class PtyRun {
 public:
  // Starts neonlagoon with args in dir on a new pseudo-terminal in its usual cooked mode.
  // With jobControl the program runs as a job under a minimal shell on the terminal, so that it
  // can be stopped (a session leader's own group is orphaned and ignores Ctrl+Z).
  PtyRun(const fs::path& dir, const std::vector<std::string>& args, bool withAssets,
         bool jobControl = false) {
    const char* build = std::getenv("NL_BUILD_DIR");
    exe_ = fs::path(build ? build : ".") / "neonlagoon";
    if (withAssets) {
      const fs::path dat = exe_.parent_path() / "neonlago.dat";
      if (fs::exists(dat)) fs::copy_file(dat, dir / "neonlago.dat", fs::copy_options::overwrite_existing);
    }
    struct termios cooked{};
    cfmakeraw(&cooked);
    cooked.c_iflag |= ICRNL | IXON | BRKINT;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cooked.c_cflag |= CS8 | CREAD;
    cooked.c_cc[VINTR] = 3;
    cooked.c_cc[VSUSP] = 26;
    cooked.c_cc[VMIN] = 1;
    struct winsize ws{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, &cooked, &ws);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv;
      std::string exe = exe_.string();
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (jobControl) {
        signal(SIGTTOU, SIG_IGN);
        const pid_t job = fork();
        if (job == 0) {
          setpgid(0, 0);
          tcsetpgrp(0, getpid());
          signal(SIGTTOU, SIG_DFL);
          execv(exe.c_str(), argv.data());
          _exit(127);
        }
        setpgid(job, job);
        int st = 0;
        while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      }
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    tcgetattr(master_, &before_);
  }

  // The program's pid: the job under the minimal shell, or the child itself.
  pid_t ProgramPid() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t job = 0;
    if (children >> job) return job;
    return pid_;
  }
  ~PtyRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  // Reads output until `text` has appeared `count` times in total, or the time is up.
  bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int seen = 0;
      for (std::size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      if (!ReadSome(50)) {
        if (exited_) return false;
      }
    }
    return false;
  }

  void Type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Lets the program run to its end; true when it ended within the time.
  bool WaitExit(int timeoutMs = 30000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      ReadSome(20);
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = st;
        while (ReadSome(20)) {
        }
        return true;
      }
    }
    return false;
  }

  struct termios Now() const {
    struct termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  const struct termios& Before() const { return before_; }
  int status() const { return status_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  fs::path exe_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  struct termios before_{};
  std::string out_;
};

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
  usleep(300 * 1000);
  run.Type("\x1b");  // a lone Esc: the show's escape key
  ASSERT_TRUE(run.WaitExit()) << run.output();
  ASSERT_TRUE(WIFEXITED(run.status()));
  EXPECT_EQ(WEXITSTATUS(run.status()), 0) << run.output();
  ExpectRestored(run);
  // The console came through as UTF-8 (the exit box is drawn in code page 437 line characters).
  EXPECT_NE(run.output().find("\u2500"), std::string::npos) << run.output();
}

TEST_F(TerminalPtyTest, RunTimeErrorRestoresTheTerminal) {
  // No asset file: the first read fails and the runtime reports an error.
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
  for (const Case c : {Case{"Ctrl+C", true, SIGINT}, Case{"SIGTERM", false, SIGTERM},
                       Case{"SIGHUP", false, SIGHUP}}) {
    PtyRun run(dir_, {"--machine", "instant", "--realtime"}, true);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitFor("Choose:", 1)) << run.output();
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

}  // namespace

// neonlagoon on a pseudo-terminal of its own, for the terminal tests: started in a folder,
// typed at, resized, its output read back and its terminal mode looked at.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace host::testing {

namespace fs = std::filesystem;

class PtyRun {
 public:
  // Starts neonlagoon with args in dir on a new pseudo-terminal in its usual cooked mode.
  // With jobControl the program runs as a job under a minimal shell on the terminal, so that it
  // can be stopped (a session leader's own group is orphaned and ignores Ctrl+Z).
  struct Setup {
    bool jobControl = false;
    // Set in the child: a truecolour terminal unless told otherwise.
    std::vector<std::pair<std::string, std::string>> env{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
    unsigned short cols = 80, rows = 25;
    int stdoutFd = -1;  // standard output to this descriptor instead of the terminal
  };
  PtyRun(const fs::path& dir, const std::vector<std::string>& args, bool withAssets, bool jobControl = false)
      : PtyRun(dir, args, withAssets, WithJobControl(jobControl)) {}
  static Setup WithJobControl(bool on) {
    Setup s;
    s.jobControl = on;
    return s;
  }
  PtyRun(const fs::path& dir, const std::vector<std::string>& args, bool withAssets, const Setup& setup) {
    const bool jobControl = setup.jobControl;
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
    struct winsize ws{setup.rows, setup.cols, 0, 0};
    pid_ = forkpty(&master_, nullptr, &cooked, &ws);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      for (const auto& [k, v] : setup.env) setenv(k.c_str(), v.c_str(), 1);
      if (setup.stdoutFd >= 0) dup2(setup.stdoutFd, 1);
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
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

  // The terminal's new size: the kernel tells the program with SIGWINCH.
  void Resize(unsigned short cols, unsigned short rows) {
    struct winsize ws{rows, cols, 0, 0};
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Reads whatever comes for this long.
  void Collect(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) ReadSome(20);
  }

  // Lets the program run to its end; true when it ended within the time.
  bool WaitExit(int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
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

}  // namespace host::testing

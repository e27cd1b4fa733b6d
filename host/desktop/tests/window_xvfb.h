// A private X server for window tests: Xvfb started once per test process, DISPLAY pointed at
// it, stopped at exit. Without Xvfb, an existing DISPLAY is used; with neither, tests skip.
// A window manager (openbox) runs on it when installed: without one, X11 has nobody to make
// a window fullscreen, and SDL only pretends to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace host::testing {

inline constexpr int kXvfbWidth = 2560, kXvfbHeight = 1600;

class TestDisplay {
 public:
  // The display to use, or empty with the reason in why().
  static TestDisplay& Get() {
    static TestDisplay d;
    return d;
  }
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }
  bool ownServer() const { return pid_ > 0; }
  bool windowManager() const { return wmPid_ > 0; }
  // Points DISPLAY at the display (a test may have cleared it).
  void Use() const {
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }

 private:
  static std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = dirs.find(':', start);
      const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return {};
  }

  TestDisplay() {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
      const char* env = std::getenv("DISPLAY");
      if (env && *env) display_ = env;
      else why_ = "Xvfb is not installed and DISPLAY is not set";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "pipe failed";
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      // Xvfb picks a free display number itself and writes it to the descriptor.
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(kXvfbWidth) + "x" + std::to_string(kXvfbHeight) + "x24";
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      why_ = "fork failed";
      return;
    }
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      Stop();
      return;
    }
    display_ = ":" + number;
    std::atexit([] { Get().Stop(); });
    StartWindowManager();
  }

  void StartWindowManager() {
    const std::string wm = FindProgram("openbox");
    if (wm.empty()) return;
    const pid_t pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      setenv("DISPLAY", display_.c_str(), 1);
      execl(wm.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return;
    wmPid_ = pid;
    usleep(500 * 1000);  // let it take over the screen before the first window maps
    int status = 0;
    if (waitpid(wmPid_, &status, WNOHANG) == wmPid_) wmPid_ = -1;  // it did not stay
  }

  void Stop() {
    if (wmPid_ > 0) {
      kill(wmPid_, SIGTERM);
      int status = 0;
      waitpid(wmPid_, &status, 0);
      wmPid_ = -1;
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string display_;
  std::string why_;
  pid_t pid_ = -1;
  pid_t wmPid_ = -1;
};

}  // namespace host::testing

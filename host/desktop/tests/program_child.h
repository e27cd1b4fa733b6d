// The built neonlagoon as a child process: started in a folder, standard input from /dev/null,
// standard output and error into files, waited for, its exit status and output read back.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace host::testing {

struct ProgramResult {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

// Where the build put neonlagoon and neonlago.dat.
inline std::filesystem::path BuildDir() {
  const char* d = std::getenv("NL_BUILD_DIR");
  return d ? d : ".";
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProgramLaunch {
  std::filesystem::path cwd;
  std::vector<std::string> args;
  std::filesystem::path out;
  std::filesystem::path err;  // empty: the test's own standard error
  bool keepDisplay = false;   // otherwise DISPLAY is unset; WAYLAND_DISPLAY always is
  std::vector<std::pair<std::string, std::string>> env;
};

// Forks and executes neonlagoon; the child exits 126 when it cannot set up, 127 when exec fails.
inline pid_t StartProgram(ProgramLaunch launch) {
  const std::string exe = (BuildDir() / "neonlagoon").string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (!launch.keepDisplay) unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const auto& [k, v] : launch.env) setenv(k.c_str(), v.c_str(), 1);
    if (!freopen("/dev/null", "r", stdin) || !freopen(launch.out.c_str(), "w", stdout)) _exit(126);
    if (!launch.err.empty() && !freopen(launch.err.c_str(), "w", stderr)) _exit(126);
    std::vector<char*> argv;
    std::string e = exe;
    argv.push_back(e.data());
    for (std::string& a : launch.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(e.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a started child; -1 when there is none to wait for.
inline int WaitProgram(pid_t pid) {
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return -1;
}

// Starts, waits, and reads back what the child wrote.
inline ProgramResult RunToEnd(ProgramLaunch launch) {
  const std::filesystem::path out = launch.out, err = launch.err;
  ProgramResult r;
  r.status = WaitProgram(StartProgram(std::move(launch)));
  r.out = ReadAll(out);
  if (!err.empty()) r.err = ReadAll(err);
  return r;
}

}  // namespace host::testing

// A run to a scene in the terminal with the setup's answers typed by hand: the questions are
// asked at the pace of the wall clock (no unseen spin while the PC waits), and the status line's
// time from the scene on is the show's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "host/desktop/tests/program_child.h"
#include "host/desktop/tests/pty_run.h"

namespace {

namespace fs = std::filesystem;
using host::testing::PtyRun;

class TerminalStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(host::testing::BuildDir() / "neonlagoon")) GTEST_SKIP() << "neonlagoon not built";
    dir_ = fs::temp_directory_path() / ("nl_start_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Virtual seconds at which a headless run with these answers begins the scene.
double SceneStart(const fs::path& dir, const std::string& scene) {
  host::testing::ProgramLaunch launch;
  launch.cwd = dir;
  launch.args = {"--headless", "--keys", "2 1", "--machine", "486dx40", "--time-of-day", "12:00:00",
                 "--trace", (dir / "trace.txt").string(), "--trace-events", "scene"};
  launch.out = dir / "headless.out";
  EXPECT_EQ(host::testing::WaitProgram(host::testing::StartProgram(launch)), 0);
  std::ifstream trace(dir / "trace.txt");
  std::string line;
  while (std::getline(trace, line))
    if (line.ends_with(" scene " + scene)) return std::atof(line.c_str()) / 1e6;
  ADD_FAILURE() << "no " << scene << " in the trace";
  return 0;
}

TEST_F(TerminalStartTest, AnswersTypedByHandDoNotSpinTheRunToTheScene) {
  PtyRun run(dir_, {"--start-at", "S8", "--machine", "486dx40", "--time-of-day", "12:00:00", "--terminal-graphics", "symbols"},
             true, PtyRun::Setup{});
  ASSERT_TRUE(run.WaitFor("Choose:")) << run.output();
  run.Collect(1000);  // a second at the question
  run.Type("2");
  ASSERT_TRUE(run.WaitFor("Choose:", 2)) << run.output();
  run.Collect(500);
  run.Type("1");
  ASSERT_TRUE(run.WaitFor("S8  ", 1, 60000)) << run.output().substr(0, 2000);
  run.Collect(300);
  const std::string out = run.output();
  std::smatch m;
  const std::regex status("S8  ([0-9]+):([0-9][0-9])");
  ASSERT_TRUE(std::regex_search(out, m, status));
  const double shown = std::stoi(m[1]) * 60 + std::stoi(m[2]);
  const double start = SceneStart(dir_, "S8");
  // The scene begins as late as the answers came: a second and a half, and what a loaded
  // machine adds; the status line shows whole seconds.
  EXPECT_GE(shown, std::floor(start + 1.0)) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  EXPECT_LE(shown, start + 30) << "the run to S8 spun while the PC waited: " << m[0];
  kill(run.pid(), SIGTERM);
  EXPECT_TRUE(run.WaitExit());
}

}  // namespace

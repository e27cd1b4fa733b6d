// The whole program in a window on a private X server: a key script answers the setup, and
// the window's own pixels for a chosen frame are the headless PNG of that frame, scaled.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/common/png_writer.h"
#include "host/common/scaler.h"
#include "host/desktop/tests/program_child.h"
#include "host/desktop/tests/window_xvfb.h"

namespace {

namespace fs = std::filesystem;

using Result = host::testing::ProgramResult;

// Runs neonlagoon in dir with the given environment additions; standard output is captured.
Result RunProgram(const fs::path& dir, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, bool display) {
  return host::testing::RunToEnd(
      {.cwd = dir, .args = args, .out = dir / "stdout.txt", .keepDisplay = display, .env = env});
}

// Both runs get the same keys and time of day, so their frames can be compared by number. The
// headless run comes first and leaves the PNGs among which the window's frame is then looked up.
TEST(WindowEndToEnd, ScriptedSetupThenTheWindowShowsTheHeadlessFrame) {
  const char* build = std::getenv("NL_BUILD_DIR");
  if (!build || !fs::exists(fs::path(build) / "neonlagoon") || !fs::exists(fs::path(build) / "neonlago.dat"))
    GTEST_SKIP() << "neonlagoon or neonlago.dat not built";
  host::testing::TestDisplay& display = host::testing::TestDisplay::Get();
  if (display.display().empty()) GTEST_SKIP() << display.why();
  display.Use();

  // The process id keeps test processes running at once apart; the removal below clears what an
  // earlier process with the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("nl_window_e2e_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "headless");
  fs::create_directories(dir / "window");
  fs::copy_file(fs::path(build) / "neonlago.dat", dir / "neonlago.dat");
  // Frame 430 is six seconds in: the first title card of S1 stands on the screen.
  const std::vector<std::string> args = {"--keys", "1 1 @7s <Esc>", "--time-of-day", "12:00:00"};

  std::vector<std::string> headlessArgs = args;
  // A whole range is written because the window's capture may be of a later frame than the 430
  // asked for.
  headlessArgs.insert(headlessArgs.end(), {"--headless", "--frames", "headless", "--frame-range", "430:500"});
  const Result headless = RunProgram(dir, headlessArgs, {}, false);
  ASSERT_EQ(headless.status, 0) << headless.out;

  const Result windowed = RunProgram(dir, args, {{"NL_WINDOW_CAPTURE", "430:window"}}, true);
  ASSERT_EQ(windowed.status, 0) << windowed.out;
  // The setup's questions went to the terminal as well.
  EXPECT_NE(windowed.out.find("Choose:"), std::string::npos) << windowed.out;
  EXPECT_EQ(windowed.out, headless.out) << "the console differs between window and headless runs";

  fs::path capture;
  // The file name carries the frame number, which is not known beforehand, so the directory is
  // searched instead.
  for (const auto& e : fs::directory_iterator(dir / "window")) capture = e.path();
  ASSERT_FALSE(capture.empty()) << "the window wrote no capture";
  const std::string stem = capture.stem().string();  // window-<frame>
  // For window-437 this reads 437.
  const std::uint64_t number = std::stoull(stem.substr(stem.find('-') + 1));
  ASSERT_GE(number, 430u);
  // Beyond the headless range there would be no PNG to compare with.
  ASSERT_LE(number, 500u);
  char name[32];
  // The number is padded to six digits: 437 gives frame-000437.png.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(number));

  host::PngImage shot, frame;
  std::string error;
  ASSERT_TRUE(host::ReadPng(capture.string(), &shot, &error)) << error;
  ASSERT_TRUE(host::ReadPng((dir / "headless" / name).string(), &frame, &error)) << error;
  int lit = 0;
  // Counts colour bytes, not pixels. A black frame would match a black window and prove nothing
  // about the picture.
  for (std::uint8_t b : frame.rgb) lit += b != 0;
  EXPECT_GT(lit, 1000) << "the chosen frame is black: choose another";

  const host::Rect area = host::FitFourByThree(shot.width, shot.height);
  const std::vector<std::uint8_t> want =
      host::SharpBilinear(frame.rgb.data(), frame.width, frame.height, area.w, area.h);
  int bad = 0, badBorder = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const std::uint8_t* p = shot.rgb.data() + (static_cast<std::size_t>(y) * shot.width + x) * 3;
      // The bars around the 4:3 area must be exactly black; the tolerance applies only inside it.
      if (x < area.x || x >= area.x + area.w || y < area.y || y >= area.y + area.h) {
        badBorder += p[0] || p[1] || p[2];
        continue;
      }
      // want holds the 4:3 area alone, so its origin is subtracted from the window position.
      const std::uint8_t* q =
          want.data() + (static_cast<std::size_t>(y - area.y) * area.w + (x - area.x)) * 3;
      // Each channel counts separately: a difference of 8 passes and 9 fails. The bytes are
      // promoted to int before subtracting, so a negative difference does not wrap.
      for (int c = 0; c < 3; ++c) bad += std::abs(p[c] - q[c]) > 8;
    }
  EXPECT_EQ(badBorder, 0);
  EXPECT_EQ(bad, 0) << "window " << shot.width << "x" << shot.height << " vs frame " << number;
  // Reached even when an EXPECT has failed, but a failed ASSERT returns earlier and leaves the
  // directory for inspection.
  fs::remove_all(dir);
}

}  // namespace

// The --frames folder: PNG files encoded on several threads, written complete and in frame order,
// repeated pictures written again without encoding; a full disk; a run killed while it writes.
#include "host/desktop/frame_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "host/common/png_writer.h"
#include "host/desktop/tests/program_child.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class FrameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nl_frame_folder_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  // A folder on its own small filesystem, or "" when this process may not mount one.
  std::string Mount(const char* name, const char* options) {
    const std::string m = (dir_ / name).string();
    if (mkdir(m.c_str(), 0755) != 0) return {};
    if (mount("tmpfs", m.c_str(), "tmpfs", 0, options) != 0) return {};
    mounts_.push_back(m);
    return m;
  }
  fs::path dir_;
  std::vector<std::string> mounts_;
};

// A show of numbered frames in three rasters: a picture that changes every frame, then holds.
std::vector<pc::Frame> Show(int count) {
  std::mt19937 rng(5);
  std::vector<pc::Frame> frames;
  for (int i = 0; i < count; ++i) {
    pc::Frame f;
    f.number = 100 + static_cast<std::uint64_t>(i);
    const int kind = i * 3 / count;
    f.width = kind == 0 ? 320 : kind == 1 ? 640 : 720;
    f.height = kind == 0 ? 400 : kind == 1 ? 480 : 400;
    f.aspectNum = kind == 0 ? 5 : kind == 1 ? 1 : 20;
    f.aspectDen = kind == 0 ? 3 : kind == 1 ? 1 : 27;
    if (i % 4 < 2 || frames.empty() || frames.back().width != f.width) {
      f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
      const unsigned seed = static_cast<unsigned>(rng());
      for (std::size_t j = 0; j < f.rgb.size(); ++j) f.rgb[j] = static_cast<std::uint8_t>((j / 61 + seed) * (j % 3 + 1));
    } else {
      f.rgb = frames.back().rgb;  // held
    }
    frames.push_back(f);
  }
  return frames;
}

std::vector<std::uint8_t> Bytes(const fs::path& p) {
  const std::string s = testing::ReadAll(p);
  return {s.begin(), s.end()};
}

TEST_F(FrameFolderTest, EveryFrameIsTheSamePngAsOnItsOwnHeldPicturesToo) {
  const std::vector<pc::Frame> show = Show(36);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir_ / std::to_string(threads);
    fs::create_directories(out);
    auto folder = FrameFolder::Open(out.string(), threads);
    std::string error;
    for (const pc::Frame& f : show) ASSERT_TRUE(folder->Add(f, &error)) << error;
    ASSERT_TRUE(folder->Finish(&error)) << error;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
      ++files;
    }
    EXPECT_EQ(files, show.size());
    for (const pc::Frame& f : show) {
      std::vector<std::uint8_t> want;
      ASSERT_TRUE(EncodePng(f, &want, &error)) << error;
      ASSERT_TRUE(Bytes(out / FrameFolder::FileName(f.number)) == want) << f.number;
    }
  }
  EXPECT_EQ(FrameFolder::FileName(7), "frame-000007.png");
}

// A full disk: the run is told at the next Add or at the end, what was written is whole PNGs of
// the first frames, and no half file is left under any name.
TEST_F(FrameFolderTest, AFullDiskStopsTheWritingAndLeavesOnlyWholeFiles) {
  const std::string full = Mount("full", "size=160k");
  if (full.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::vector<pc::Frame> show = Show(120);
  auto folder = FrameFolder::Open(full, 3);
  std::string error;
  bool failed = false;
  for (const pc::Frame& f : show)
    if (!folder->Add(f, &error)) {
      failed = true;
      break;
    }
  if (!failed) failed = !folder->Finish(&error);
  ASSERT_TRUE(failed);
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_NE(error.find(full + "/frame-"), std::string::npos) << error;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(full)) names.insert(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  std::size_t k = 0;
  for (const std::string& name : names) {
    ASSERT_EQ(name, FrameFolder::FileName(show[k].number)) << "not a prefix of the frames";
    PngImage img;
    ASSERT_TRUE(ReadPng(full + "/" + name, &img, &error)) << error;
    EXPECT_TRUE(img.rgb == show[k].rgb) << name;
    ++k;
  }
  EXPECT_LT(k, show.size());
}

// The program killed while it writes a whole show's frames: every file under a frame's name is a
// whole PNG, and they are the frames from the first on, without a gap.
TEST_F(FrameFolderTest, AKilledRunLeavesWholePngsOfItsFirstFrames) {
  if (!fs::exists(testing::BuildDir() / "neonlagoon") || !fs::exists(testing::BuildDir() / "neonlago.dat"))
    GTEST_SKIP() << "neonlagoon or neonlago.dat not built";
  const fs::path frames = dir_ / "frames";
  const pid_t pid = testing::StartProgram({.cwd = testing::BuildDir(),
                                           .args = {"--headless", "--keys", "3 1", "--frames", frames.string()},
                                           .out = dir_ / "out.txt",
                                           .err = dir_ / "err.txt"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t seen = 0;
  while (seen < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    seen = 0;
    for (auto it = fs::directory_iterator(frames, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++seen;
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(testing::WaitProgram(pid), 128 + SIGKILL);
  ASSERT_GE(seen, 300u) << "the run wrote too few frames in a minute";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(frames))
    if (e.path().extension() == ".png") names.insert(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  std::uint64_t n = 0;
  for (const std::string& name : names) {
    ASSERT_EQ(name, FrameFolder::FileName(n)) << "a gap before it";
    PngImage img;
    std::string error;
    ASSERT_TRUE(ReadPng((frames / name).string(), &img, &error)) << error;
    ++n;
  }
}

}  // namespace
}  // namespace host

#include "host/common/frame_hashes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

pc::Frame PatternFrame(int w, int h) {
  pc::Frame f;
  f.width = w;
  f.height = h;
  f.rgb = Pattern(static_cast<std::size_t>(w) * h * 3);
  return f;
}

// Reference values from xxhsum 0.8.1 (`xxhsum -H64`) over the same bytes.
TEST(Xxh64, MatchesTheReferenceImplementation) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {1, 0x1f25c8d0bc1f4bb6ULL},  {4, 0x9bb64b7d66ee9fdaULL},  {8, 0xdab99d95c6f90092ULL},
      {31, 0xa2aa5f33cc4a6119ULL}, {32, 0x23c3c17ef790fd97ULL}, {33, 0x50a7cfc7ba588784ULL},
      {63, 0x5e3e54b431c7493cULL}, {64, 0x0eb64b3ef6eeb01fULL}, {100, 0xa61f8d4c170fe531ULL},
      {1000003, 0x293d731da18115efULL},
  };
  EXPECT_EQ(Xxh64::Of("", 0), 0xef46db3751d8e999ULL);
  EXPECT_EQ(Xxh64::Of("abc", 3), 0x44bc2cf5ad770999ULL);
  for (const Case& c : cases) {
    const auto data = Pattern(c.length);
    EXPECT_EQ(Xxh64::Of(data.data(), data.size()), c.hash) << c.length << " bytes";
    // Fed in uneven pieces, the stream gives the same digest.
    for (std::size_t piece : {1u, 5u, 31u, 33u, 4096u}) {
      Xxh64 x;
      for (std::size_t at = 0; at < data.size(); at += piece)
        x.Update(data.data() + at, std::min(piece, data.size() - at));
      EXPECT_EQ(x.Digest(), c.hash) << c.length << " bytes in pieces of " << piece;
    }
  }
}

TEST(FrameHash, CoversSizeAndEveryPixelByte) {
  // xxhsum over the 8 size bytes followed by the pixel bytes.
  EXPECT_EQ(FrameHash(PatternFrame(2, 3)), 0xd0b0a3b41eee4bd0ULL);
  const pc::Frame big = PatternFrame(320, 400);
  EXPECT_EQ(FrameHash(big), 0x1cd9443031bd32a7ULL);

  // The same bytes in another shape, and any single byte changed, hash differently.
  EXPECT_NE(FrameHash(PatternFrame(3, 2)), FrameHash(PatternFrame(2, 3)));
  for (std::size_t at : {std::size_t{0}, big.rgb.size() / 2, big.rgb.size() - 1}) {
    pc::Frame changed = big;
    changed.rgb[at] ^= 1;
    EXPECT_NE(FrameHash(changed), FrameHash(big)) << "byte " << at;
  }
  // Number, time and mode are fields of the line, not of the hash.
  pc::Frame later = big;
  later.number = 9;
  later.time = 123;
  later.mode = pc::DisplayMode::Planar;
  EXPECT_EQ(FrameHash(later), FrameHash(big));
}

TEST(FrameHash, LineFormat) {
  struct Case {
    pc::DisplayMode mode;
    const char* token;
  };
  const Case cases[] = {{pc::DisplayMode::Text, "text"},
                        {pc::DisplayMode::Mode13h, "13h"},
                        {pc::DisplayMode::Planar, "planar"},
                        {pc::DisplayMode::Vesa101, "vesa101"}};
  for (const Case& c : cases) {
    pc::Frame f = PatternFrame(2, 3);
    f.number = 91;
    f.time = 18446744073709551615ULL;  // the whole range of the clock
    f.mode = c.mode;
    EXPECT_EQ(FrameHashLine(f),
              std::string("91 18446744073709551615 ") + c.token + " 2x3 d0b0a3b41eee4bd0");
  }
}

class FrameHashWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nl_hashes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FrameHashWriterTest, WritesOneLinePerFrame) {
  const std::string path = dir_ + "/hashes.txt";
  std::string error;
  auto w = FrameHashWriter::Open(path, &error);
  ASSERT_TRUE(w) << error;
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    pc::Frame f = PatternFrame(320, 400);
    f.number = static_cast<std::uint64_t>(i);
    f.time = 1000 + static_cast<pc::Picos>(i) * 14268123138ULL;
    f.mode = pc::DisplayMode::Mode13h;
    f.rgb[static_cast<std::size_t>(i)] = 0xFF;
    ASSERT_TRUE(w->Add(f, &error)) << error;
    expected += FrameHashLine(f) + "\n";
  }
  // A malformed frame is refused without spoiling the file.
  pc::Frame bad = PatternFrame(320, 400);
  bad.rgb.pop_back();
  EXPECT_FALSE(w->Add(bad, &error));
  EXPECT_NE(error.find("bytes for a 320x400 raster"), std::string::npos) << error;
  ASSERT_TRUE(w->Finish(&error)) << error;
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), expected);
  EXPECT_FALSE(w->Add(PatternFrame(2, 3), &error));
}

// A frame the scan-out marks unchanged has the hash of the frame before, but only when that frame
// is the one written last: after a gap (frames not shown) its pixels are hashed afresh.
TEST_F(FrameHashWriterTest, AnUnchangedFrameRightAfterTheLastHasItsHash) {
  const std::string path = dir_ + "/hashes.txt";
  std::string error;
  auto w = FrameHashWriter::Open(path, &error);
  ASSERT_TRUE(w) << error;
  pc::Frame f = PatternFrame(64, 40);
  std::string expected;
  const auto add = [&](std::uint64_t number, bool unchanged, std::uint64_t hash) {
    f.number = number;
    f.unchanged = unchanged;
    ASSERT_TRUE(w->Add(f, &error)) << error;
    expected += FrameHashLine(f, hash) + "\n";
  };
  const std::uint64_t first = FrameHash(f);
  add(10, false, first);
  add(11, true, first);
  f.rgb[5] ^= 1;  // frame 12 was drawn but not written: 13 is unchanged from it, not from 11
  add(13, true, FrameHash(f));
  ASSERT_TRUE(w->Finish(&error)) << error;
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), expected);
}

TEST_F(FrameHashWriterTest, UnwritablePathsFailClearly) {
  std::ofstream(dir_ + "/file") << "x";
  for (const std::string& path : {dir_ + "/missing/hashes.txt", dir_ + "/file/hashes.txt", dir_}) {
    std::string error;
    EXPECT_FALSE(FrameHashWriter::Open(path, &error)) << path;
    EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
  }
}

TEST_F(FrameHashWriterTest, FullDeviceIsReportedAndNotRemoved) {
  struct stat before {};
  if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
  std::string error;
  auto w = FrameHashWriter::Open("/dev/full", &error);
  ASSERT_TRUE(w) << error;
  bool ok = true;
  // Lines are buffered: the failure shows when the buffer is written, at the latest at Finish.
  for (int i = 0; i < 5000 && ok; ++i) ok = w->Add(PatternFrame(2, 3), &error);
  if (ok) ok = w->Finish(&error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  struct stat after {};
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
}

TEST_F(FrameHashWriterTest, FullDiskRemovesTheFile) {
  const std::string mnt = dir_ + "/tiny";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = mnt + "/hashes.txt";
  std::string error;
  auto w = FrameHashWriter::Open(path, &error);
  ASSERT_TRUE(w) << error;
  bool ok = true;
  for (int i = 0; i < 10000 && ok; ++i) ok = w->Add(PatternFrame(2, 3), &error);
  if (ok) ok = w->Finish(&error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_NE(error.find("removed"), std::string::npos) << error;
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the incomplete list is still there";
  w.reset();
  umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace host

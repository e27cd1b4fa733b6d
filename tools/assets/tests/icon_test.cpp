// The icon: the title picture's square, box-filtered to any size, and its command.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/regions.h"
#include "tools/assets/files.h"
#include "tools/assets/icon.h"
#include "tools/assets/pack.h"
#include "tools/assets/png_io.h"
#include "tools/assets/tests/fixture.h"

namespace {

using assettool::MakeIcon;

constexpr int kCropX = 74, kCropSize = 480;

// An asset file whose title picture is index 1 (pure red) left of column `split` and index 2
// (blue) from it on, inside the icon's square; index 3 (green) outside it.
std::vector<std::uint8_t> SplitTitle(int split) {
  std::vector<std::uint8_t> dat(assets::kAssetFileSize, 0);
  const assets::Region& pic = assets::RegionNo(3);
  const assets::Region& pal = assets::RegionNo(4);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const int cx = x - kCropX;
      dat[pic.offset + static_cast<std::size_t>(y) * pic.width + x] = cx < 0 || cx >= kCropSize ? 3 : cx < split ? 1 : 2;
    }
  const std::uint8_t levels[4][3] = {{0, 0, 0}, {63, 0, 0}, {0, 0, 63}, {0, 63, 0}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) dat[pal.offset + 3 * i + c] = levels[i][c];
  return dat;
}

TEST(Icon, BoxFilterKeepsFlatColoursAndCutsTheSquare) {
  // The left half red, the right half blue: nothing green from outside the square, flat colours
  // exact at every size, and the one column that straddles the split mixed by its share.
  const auto dat = SplitTitle(kCropSize / 2);
  for (int size : {16, 17, 48, 255, 256, 512, 1000}) {
    SCOPED_TRACE(size);
    const auto icon = MakeIcon(dat, size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.rgb.size(), static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
      const std::uint8_t* left = &icon.rgb[(static_cast<std::size_t>(y) * size) * 3];
      const std::uint8_t* right = &icon.rgb[(static_cast<std::size_t>(y) * size + size - 1) * 3];
      EXPECT_EQ(left[0], 255);
      EXPECT_EQ(left[1], 0);
      EXPECT_EQ(right[2], 255);
      EXPECT_EQ(right[1], 0);
    }
    if (size % 2 == 1) {  // the middle column is half red, half blue
      const std::uint8_t* mid = &icon.rgb[(size / 2) * 3];
      EXPECT_EQ(mid[0], 128);
      EXPECT_EQ(mid[2], 128);
    }
  }
}

TEST(Icon, SizesOutsideTheRangeAreRefused) {
  const auto dat = SplitTitle(0);
  EXPECT_THROW(MakeIcon(dat, assettool::kMinIconSize - 1), assettool::ToolError);
  EXPECT_THROW(MakeIcon(dat, assettool::kMaxIconSize + 1), assettool::ToolError);
}

class IconFile : public assettool::testing::TempDir {};

TEST_F(IconFile, RgbPngHasTheSizeAndPixels) {
  const auto icon = MakeIcon(SplitTitle(kCropSize / 2), 32);
  const std::string path = Path("icon.png");
  assettool::WriteRgbPng(path, icon.width, icon.height, icon.rgb);
  const auto bytes = assettool::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 33u);
  // IHDR: width, height, bit depth 8, colour type 2 (RGB).
  auto be32 = [&](std::size_t at) {
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
  };
  EXPECT_EQ(be32(16), 32);
  EXPECT_EQ(be32(20), 32);
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], 2);
  EXPECT_EQ(Files(), std::vector<std::string>{"icon.png"});
}

}  // namespace

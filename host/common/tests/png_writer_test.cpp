/*
 * Checks the PNG writer and reader against each other, against libpng directly, and on input that
 * must fail. MakeFrame supplies noise pixels, and the fixture gives each test an empty directory
 * before it runs and removes it afterwards. Failure cases look at the error text as well as the
 * result.
 */
#include "host/common/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace host {
namespace {

namespace fs = std::filesystem;

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests run side by side in separate processes don't
    // delete each other's files.
    dir_ = fs::temp_directory_path() /
           ("nl_png_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The size seeds the noise, so equal sizes give equal pixels; 720x400 seeds with 22720. The aspect
// is stored unchecked, which lets a test pass 0:1.
pc::Frame MakeFrame(int w, int h, int an, int ad) {
  pc::Frame f;
  f.width = w;
  f.height = h;
  f.aspectNum = an;
  f.aspectDen = ad;
  f.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
  for (auto& b : f.rgb) b = static_cast<std::uint8_t>(rng());
  return f;
}

TEST_F(PngTest, FramesRoundTripWithTheirPixelAspect) {
  struct Case {
    int w, h, an, ad;
    // Pixels per unit run inverse to the pixel's shape: 20:27 gives 27 across and 20 down. The
    // 10:6 case expects 3 and 5, so the ratio must be reduced first.
    std::uint32_t ppuX, ppuY;
  };
  // Text 720x400 (pixels 20:27, narrower than tall), 320x400 (5:3, wider), VESA square.
  const Case cases[] = {{720, 400, 20, 27, 27, 20}, {320, 400, 5, 3, 3, 5}, {640, 480, 1, 1, 1, 1},
                        {320, 400, 10, 6, 3, 5}};
  for (const Case& c : cases) {
    const pc::Frame f = MakeFrame(c.w, c.h, c.an, c.ad);
    // Each case writes the same path, so a write must fully replace the previous picture.
    const std::string path = Path("f.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, f, &error)) << error;
    PngImage img;
    ASSERT_TRUE(ReadPng(path, &img, &error)) << error;
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.rgb, f.rgb);
    EXPECT_EQ(img.pixelsPerUnitX, c.ppuX);
    EXPECT_EQ(img.pixelsPerUnitY, c.ppuY);
  }
}

// The pHYs chunk read straight with libpng: an 8-bit RGB image whose pixel aspect a viewer sees.
TEST_F(PngTest, PhysChunkIsWhatLibpngReads) {
  const pc::Frame f = MakeFrame(320, 400, 5, 3);
  const std::string path = Path("phys.png");
  ASSERT_TRUE(WritePng(path, f, nullptr));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = -1;
  // Without the chunk x and y would stay 0, and the ratio check below would pass as 0 == 0.
  ASSERT_TRUE(png_get_valid(png, info, PNG_INFO_pHYs));
  png_get_pHYs(png, info, &x, &y, &unit);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png_get_bit_depth(png, info), 8);
  EXPECT_EQ(unit, PNG_RESOLUTION_UNKNOWN);
  // Pixel aspect (width:height) = y ppu : x ppu = 5:3.
  EXPECT_EQ(y * 3, x * 5);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
}

TEST_F(PngTest, BadInputIsRefusedWithAReasonAndNoFile) {
  std::string error;
  pc::Frame shortFrame = MakeFrame(320, 400, 5, 3);
  // 320x400 needs 384000 bytes; the message must state the 100 found.
  shortFrame.rgb.resize(100);
  EXPECT_FALSE(WritePng(Path("short.png"), shortFrame, &error));
  EXPECT_NE(error.find("100 bytes"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Path("short.png")));

  pc::Frame empty;
  EXPECT_FALSE(WritePng(Path("empty.png"), empty, &error));

  // The 48 bytes match 4x4, leaving the zero aspect as the only fault.
  const pc::Frame f = MakeFrame(4, 4, 0, 1);
  EXPECT_FALSE(WritePng(Path("aspect.png"), f, &error));
  EXPECT_NE(error.find("aspect"), std::string::npos) << error;

  EXPECT_FALSE(WritePng((dir_ / "no" / "such" / "dir.png").string(), MakeFrame(4, 4, 1, 1), &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST_F(PngTest, ReadingAFileThatIsNotAPngFails) {
  {
    // The inner scope closes the stream, so the text is in the file before ReadPng opens it.
    std::ofstream out(Path("junk.png"), std::ios::binary);
    out << "this is not a png file at all";
  }
  PngImage img;
  std::string error;
  EXPECT_FALSE(ReadPng(Path("junk.png"), &img, &error));
  EXPECT_NE(error.find("junk.png"), std::string::npos);
  EXPECT_FALSE(ReadPng(Path("missing.png"), &img, &error));
}

TEST_F(PngTest, WriteErrorOnAFullDeviceIsReported) {
  // On Linux this device opens normally but fails writes with "no space left".
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  // The temporary frame lives until the call returns, so its data pointer stays valid.
  EXPECT_FALSE(WriteRgbPng("/dev/full", MakeFrame(64, 64, 1, 1).rgb.data(), 64, 64, 1, 1, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace host

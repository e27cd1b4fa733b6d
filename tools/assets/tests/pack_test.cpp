/*
 * Runs Unpack and Pack on real files in a scratch directory and checks the bytes, the images and
 * the error texts. The usual path is Default, then UnpackBytes, which writes in.dat and unpacks it
 * into un, then an edit of one image through Modify, then PackError, which packs un into out.dat.
 * An unedited directory must give back the input bytes, so a difference in the other tests comes
 * from the edit. Level conversion and WriteFileAtomic are also tested on their own.
 */
#include "tools/assets/pack.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>

#include "assets/regions.h"
#include "tools/assets/files.h"
#include "tools/assets/generate.h"
#include "tools/assets/png_io.h"
#include "tools/assets/tests/fixture.h"

namespace {

using assettool::IndexedPng;
using assettool::PackOptions;
using assettool::SharedChoice;
using assettool::ToolError;

const std::vector<std::uint8_t>& Default() {
  static const std::vector<std::uint8_t> dat = assettool::GenerateDefault();
  return dat;
}

class PackTest : public assettool::testing::TempDir {
 protected:
  // Unpacks `dat` into <scratch>/un and returns that directory.
  std::string UnpackBytes(const std::vector<std::uint8_t>& dat) {
    assettool::WriteFileAtomic(Path("in.dat"), dat);
    assettool::Unpack(Path("in.dat"), Path("un"));
    return Path("un");
  }
  std::string Image(const std::string& name) const { return Path("un/" + name); }
  // Runs pack and returns its error message, "" when it succeeded.
  std::string PackError(const PackOptions& options = {}) {
    try {
      assettool::Pack(Path("un"), Path("out.dat"), options);
    } catch (const ToolError& e) {
      return e.what();
    }
    return "";
  }
};

// Neighbouring levels 24 and 25 become 97 and 101, so 100 is the image of neither: the strict
// conversion gives -1 and the rounding one 25, the nearer.
TEST(Levels, SixBitLevelsSurviveTheTripToEightBits) {
  for (int v = 0; v < 64; ++v) EXPECT_EQ(assettool::Level8To6(assettool::Level6To8(static_cast<std::uint8_t>(v))), v);
  EXPECT_EQ(assettool::Level6To8(63), 255);
  EXPECT_EQ(assettool::Level6To8(0), 0);
  // With the trip above, a count of 64 out of 256 shows that nothing but the images of the 64
  // levels is accepted.
  int fitting = 0;
  for (int v = 0; v < 256; ++v) fitting += assettool::Level8To6(static_cast<std::uint8_t>(v)) >= 0;
  EXPECT_EQ(fitting, 64);
  EXPECT_EQ(assettool::Level8To6(100), -1);
  EXPECT_EQ(assettool::Level8To6Rounded(100), 25);
}

TEST_F(PackTest, PackOfUnpackGivesTheSameBytes) {
  UnpackBytes(Default());
  ASSERT_EQ(PackError(), "");
  EXPECT_EQ(assettool::ReadFileBytes(Path("out.dat")), Default());
}

// The bytes no reader takes, a tail after the last region and a shared byte above 63 (a pixel
// index whose low six bits are the red level) all come back.
TEST_F(PackTest, RoundTripKeepsNeverReadBytesTailAndHighSharedByte) {
  std::vector<std::uint8_t> dat = Default();
  std::uint8_t v = 0xA0;
  for (std::uint32_t at : assets::kNeverReadBytes) dat[at] = v++;
  // Allowed above 63 because the byte is also a pixel: 69 & 63 = 5 gives the red level and the
  // image keeps the full index. A plain palette byte above 63 is refused, as a later test shows.
  dat[assets::kSharedBytes[0].offset] = 64 + 5;  // title: last pixel 69, entry 0 red 5
  for (int i = 0; i < 100; ++i) dat.push_back(static_cast<std::uint8_t>(i * 7));
  UnpackBytes(dat);
  ASSERT_EQ(PackError(), "");
  EXPECT_EQ(assettool::ReadFileBytes(Path("out.dat")), dat);
}

TEST_F(PackTest, UnpackWritesIndexedImagesWithTheirPalettes) {
  UnpackBytes(Default());
  const IndexedPng title = assettool::ReadPng(Image("03-title.png"));
  ASSERT_EQ(title.width, 640);
  ASSERT_EQ(title.height, 480);
  ASSERT_EQ(title.palette.size(), 256u);
  // Region 4 is the title's palette, three bytes an entry with green second, so entry 10 has its
  // green level at byte 31.
  const auto& pal = assets::RegionNo(4);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(title.palette[static_cast<std::size_t>(i)].g, assettool::Level6To8(Default()[pal.offset + 3 * i + 1]));
  }
  // The sheet is row-major while the asset stores a glyph column by column, 16 bytes a column. Row
  // 5, column 3 is thus byte 3 * 16 + 5 = 53 of the glyph; with unequal row and column, a swap
  // would read another pixel.
  const IndexedPng font = assettool::ReadPng(Image("01-font-a.png"));
  EXPECT_EQ(font.width, 256);
  EXPECT_EQ(font.height, 64);
  // Glyph 'A' (code 65, cell 33: row 2, column 1), its pixel at column 3, row 5 of the glyph.
  EXPECT_EQ(font.pixels[static_cast<std::size_t>((32 + 5) * 256 + 16 + 3)], Default()[33 * 256 + 3 * 16 + 5]);
  EXPECT_TRUE(assettool::FileExists(Image("09-star-palette.png")));
  EXPECT_TRUE(assettool::FileExists(Image("manifest.txt")));
}

// Calls libpng directly because EncodePng writes nothing but palette images. The content is a
// uniform grey, as the colour type is what counts.
void WriteRgbPng(const std::string& path, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3, 128);
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// change must keep pixels at width * height bytes, as EncodePng derives its row pointers from
// both.
void Modify(const std::string& path, const std::function<void(IndexedPng&)>& change) {
  IndexedPng img = assettool::ReadPng(path);
  change(img);
  assettool::WritePng(path, img);
}

struct BadInput {
  const char* name;
  std::function<void(const std::string& dir)> spoil;
  const char* file;    // the file the message must name
  const char* reason;  // and what it must say
};

TEST_F(PackTest, BadInputIsOneClearLineAndLeavesNoOutput) {
  const BadInput cases[] = {
      {"missing region", [](const std::string& d) { std::remove((d + "/07-wobble.png").c_str()); }, "07-wobble.png",
       "missing"},
      {"wrong size",
       [](const std::string& d) {
         Modify(d + "/05-cube-backdrop.png", [](IndexedPng& i) {
           // Height and pixels shrink together, so the PNG itself is valid and the size is the one
           // thing wrong.
           i.height = 199;
           i.pixels.resize(320 * 199);
         });
       },
       "05-cube-backdrop.png", "320x199 pixels; region 5 (cube backdrop) needs 320x200"},
      {"wrong font sheet",
       [](const std::string& d) {
         Modify(d + "/01-font-a.png", [](IndexedPng& i) {
           i.width = 128;
           i.pixels.resize(128 * 64);
         });
       },
       "01-font-a.png", "128x64 pixels"},
      {"not indexed", [](const std::string& d) { WriteRgbPng(d + "/03-title.png", 640, 480); }, "03-title.png",
       "not an indexed PNG (colour type RGB)"},
      {"not a png",
       [](const std::string& d) {
         // Eleven bytes, enough for ReadPng to get past its length test and reject the signature.
         const std::uint8_t junk[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
         assettool::WriteFileAtomic(d + "/10-stencil.png", junk);
       },
       "10-stencil.png", "not a PNG file"},
      {"level does not fit",
       [](const std::string& d) { Modify(d + "/13-scroll.png", [](IndexedPng& i) { i.palette[5].g = 100; }); },
       "13-scroll.png", "palette entry 5 green 100 is not a 6-bit DAC level (nearest: 97 = 24, 101 = 25)"},
      {"short palette",
       [](const std::string& d) { Modify(d + "/09-star-palette.png", [](IndexedPng& i) {
         i.palette.resize(16);
         // Masking keeps the indexes within the 16 entries left, 254 becoming 14, so the short
         // palette is the one thing wrong.
         for (auto& px : i.pixels) px &= 15;
       }); },
       "09-star-palette.png", "palette has 16 entries; region 9 needs all 256"},
      {"shared byte disagrees",
       [](const std::string& d) { Modify(d + "/17-banner.png", [](IndexedPng& i) { i.pixels.back() = 201; }); },
       "17-banner.png", "last pixel (319, 49) is index 201 but palette entry 0 has red level 0"},
      {"no manifest", [](const std::string& d) { std::remove((d + "/manifest.txt").c_str()); }, "manifest.txt",
       "missing"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scratch directory, so the previous case's spoiled images must go before
    // a fresh unpack.
    std::filesystem::remove_all(Path("un"));
    std::filesystem::remove(Path("out.dat"));
    UnpackBytes(Default());
    c.spoil(Path("un"));
    const std::string error = PackError();
    EXPECT_NE(error.find(std::string(c.file) + ":"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // in.dat and un come from UnpackBytes; a started out.dat or a temporary file would add a name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.dat", "un"})) << "pack left a file behind";
  }
}

TEST_F(PackTest, SharedByteDisagreementIsSettledOnlyOnRequest) {
  UnpackBytes(Default());
  Modify(Image("17-banner.png"), [](IndexedPng& i) { i.pixels.back() = 9; });
  // The banner's last pixel and the red level of entry 0 are one byte: 1278721 + 16000 - 1 =
  // 1294720. The 768 palette bytes from there end the file at 1295488.
  const std::uint32_t shared = assets::RegionNo(18).offset;
  PackOptions options;
  // Picture keeps the pixel's 9, which then is the red level too; Palette, below, keeps the 0 and
  // so changes the pixel.
  options.shared = SharedChoice::Picture;
  ASSERT_EQ(PackError(options), "");
  EXPECT_EQ(assettool::ReadFileBytes(Path("out.dat"))[shared], 9);
  options.shared = SharedChoice::Palette;
  ASSERT_EQ(PackError(options), "");
  EXPECT_EQ(assettool::ReadFileBytes(Path("out.dat"))[shared], 0);
}

TEST_F(PackTest, RoundLevelsRoundsInsteadOfRefusing) {
  UnpackBytes(Default());
  Modify(Image("13-scroll.png"), [](IndexedPng& i) { i.palette[5].g = 100; });
  PackOptions options;
  options.round_levels = true;
  ASSERT_EQ(PackError(options), "");
  // Entry 5 green is byte 5 * 3 + 1 = 16 of region 14, the scroll's palette. The nearest fitting
  // value to 100 is 101, which is level 25.
  EXPECT_EQ(assettool::ReadFileBytes(Path("out.dat"))[assets::RegionNo(14).offset + 5 * 3 + 1], 25);
}

TEST_F(PackTest, UnpackRefusesFilesItCannotRepresent) {
  std::vector<std::uint8_t> shorter(Default().begin(), Default().end() - 1);
  assettool::WriteFileAtomic(Path("short.dat"), shorter);
  try {
    assettool::Unpack(Path("short.dat"), Path("un"));
    FAIL() << "unpack took a short file";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("1295487 bytes; an asset file needs at least 1295488"), std::string::npos)
        << e.what();
  }
  std::vector<std::uint8_t> high = Default();
  // Entry 20 of this palette has its blue level at byte 3 * 20 + 2 = 62, and 70 is out of the
  // 6-bit range. The byte is no pixel, so an image has nowhere to keep the upper bits.
  high[assets::RegionNo(9).offset + 3 * 20 + 2] = 70;
  assettool::WriteFileAtomic(Path("high.dat"), high);
  try {
    assettool::Unpack(Path("high.dat"), Path("un"));
    FAIL() << "unpack took a level of 70";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("region 9 palette entry 20 blue level is 70"), std::string::npos) << e.what();
  }
  // Both refusals must come before the output directory is created.
  EXPECT_FALSE(assettool::FileExists(Path("un")));
}

TEST_F(PackTest, AtomicWriteReplacesWholeOrNothing) {
  const std::uint8_t a[] = {1, 2, 3};
  assettool::WriteFileAtomic(Path("f"), a);
  EXPECT_EQ(assettool::ReadFileBytes(Path("f")), (std::vector<std::uint8_t>{1, 2, 3}));
  // Fails for want of a parent directory; the listing at the end shows that neither failed write
  // left a temporary file.
  EXPECT_THROW(assettool::WriteFileAtomic(Path("no/such/dir/f"), a), ToolError);
  std::filesystem::create_directory(Path("d"));
  EXPECT_THROW(assettool::WriteFileAtomic(Path("d"), a), ToolError);  // cannot replace a directory
  EXPECT_EQ(Files(), (std::vector<std::string>{"d", "f"}));
}

}  // namespace

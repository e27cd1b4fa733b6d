#include "tools/assets/generate.h"

#include <gtest/gtest.h>

#include <set>

#include "assets/regions.h"
#include "tools/assets/check.h"
#include "tools/assets/tests/sha256.h"

namespace {

const std::vector<std::uint8_t>& Default() {
  static const std::vector<std::uint8_t> dat = assettool::GenerateDefault();
  return dat;
}

// The default file is pinned: any change to the art shows up here and must be deliberate.
TEST(Generate, SizeAndPinnedDigest) {
  ASSERT_EQ(Default().size(), assets::kAssetFileSize);
  EXPECT_EQ(assettool::testing::Sha256Hex(Default()),
            "07ed8173fc906374962eeced804b71cf498e6fde2e67af05728f4d013660d3b9");
  EXPECT_EQ(assettool::GenerateDefault(), Default()) << "two runs gave different bytes";
}

TEST(Generate, EveryRegionSuitsItsScene) {
  for (const auto& row : assettool::CheckAssets(Default()))
    EXPECT_TRUE(row.ok) << "region " << row.region << " " << row.content << ": " << row.detail;
}

TEST(Generate, SharedBytesServePictureAndPalette) {
  for (const auto& s : assets::kSharedBytes) {
    SCOPED_TRACE(s.picture);
    // One byte, read as the last pixel and as entry 0's red level: it must be a DAC level.
    EXPECT_LE(Default()[s.offset], 63);
  }
  for (std::uint32_t at : assets::kNeverReadBytes) EXPECT_EQ(Default()[at], 0) << at;
}

TEST(Generate, FontsHoldTheirIndexes) {
  const std::set<int> a_allowed{0, 254}, b_allowed{0, 1, 2, 254};
  for (int region : {1, 2}) {
    const auto& r = assets::RegionNo(region);
    const auto& allowed = region == 1 ? a_allowed : b_allowed;
    std::set<int> b_seen;
    for (std::uint32_t i = 0; i < r.size; ++i) {
      const int v = Default()[r.offset + i];
      ASSERT_TRUE(allowed.count(v)) << "region " << region << " byte " << i << " is " << v;
      if (i < 256) {
        ASSERT_EQ(v, 0) << "the space glyph must be blank";
      }
      b_seen.insert(v);
    }
    EXPECT_EQ(b_seen, allowed) << "region " << region << " should use every one of its indexes";
  }
  // Glyph layout is column by column: the 'I' has its stem in the middle columns, so its
  // middle column is lit from top to bottom while its first column is not.
  const std::uint8_t* glyph_i = Default().data() + ('I' - 32) * 256;
  int middle = 0, first = 0;
  for (int row = 0; row < 16; ++row) {
    middle += glyph_i[7 * 16 + row] == 254;
    first += glyph_i[0 * 16 + row] == 254;
  }
  EXPECT_GE(middle, 12);
  EXPECT_LE(first, 4);
}

TEST(Generate, BannerLeavesTheRingIndexesAlone) {
  const auto& r = assets::RegionNo(17);
  for (std::uint32_t i = 0; i < r.size; ++i) {
    const int v = Default()[r.offset + i];
    ASSERT_TRUE(v == 0 || (v > 200 && v != 249)) << "pixel " << i << " is " << v;
  }
}

}  // namespace

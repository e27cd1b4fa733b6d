/*
 * Checks the region table from two sides. One test compares it with a second list of offsets and
 * sizes written out by hand. The other replays the reads of all regions over a byte count and
 * derives from it which bytes are shared and which are skipped. A change to an offset or size
 * therefore has to be made in the table, in the list here and, where overlaps or gaps move, in the
 * header's arrays.
 */
#include "assets/regions.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using assets::RegionKind;

TEST(Regions, OffsetsAndSizesAsTheReadersSeek) {
  struct Row { int n; std::uint32_t offset, size; RegionKind kind; int w, h, palette; };
  // Offsets are in hex here and decimal in the table: 0x3E01 is 15873, the start of font B.
  const Row rows[] = {
      {1, 0x0, 15872, RegionKind::Font, 0, 0, 0},
      {2, 0x3E01, 15872, RegionKind::Font, 0, 0, 0},
      {3, 0x7C01, 307200, RegionKind::Picture, 640, 480, 4},
      {4, 0x52C00, 768, RegionKind::Palette, 0, 0, 0},
      {5, 0x52F01, 64000, RegionKind::Picture, 320, 200, 6},
      {6, 0x62900, 768, RegionKind::Palette, 0, 0, 0},
      {7, 0x62C01, 64000, RegionKind::Picture, 320, 200, 8},
      {8, 0x72600, 768, RegionKind::Palette, 0, 0, 0},
      {9, 0x72900, 768, RegionKind::Palette, 0, 0, 0},
      {10, 0x72C01, 64000, RegionKind::Stencil, 320, 200, 0},
      {11, 0x82601, 307200, RegionKind::Picture, 640, 480, 12},
      {12, 0xCD600, 768, RegionKind::Palette, 0, 0, 0},
      {13, 0xCD901, 128000, RegionKind::Picture, 640, 200, 14},
      {14, 0xECD00, 768, RegionKind::Palette, 0, 0, 0},
      {15, 0xED001, 307200, RegionKind::Picture, 640, 480, 16},
      {16, 0x138000, 768, RegionKind::Palette, 0, 0, 0},
      {17, 0x138301, 16000, RegionKind::Picture, 320, 50, 18},
      {18, 0x13C180, 768, RegionKind::Palette, 0, 0, 0},
  };
  ASSERT_EQ(assets::Regions().size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    const assets::Region& r = assets::RegionNo(row.n);
    EXPECT_EQ(r.number, row.n);
    EXPECT_EQ(r.offset, row.offset);
    EXPECT_EQ(r.size, row.size);
    EXPECT_EQ(r.kind, row.kind);
    EXPECT_EQ(r.width, row.w);
    EXPECT_EQ(r.height, row.h);
    EXPECT_EQ(r.palette, row.palette);
    if (row.palette != 0) {
      // The reverse lookup must lead back to the same picture, so no two pictures may share a
      // palette.
      EXPECT_EQ(assets::PictureOfPalette(row.palette), row.n);
    }
  }
  // Region 9 is a palette that no picture links to.
  EXPECT_EQ(assets::PictureOfPalette(9), 0);
  EXPECT_EQ(assets::RegionNo(18).offset + assets::RegionNo(18).size, assets::kAssetFileSize);
}

// Count how often each byte of the file is read: the bytes read twice must be exactly the
// shared bytes of the table, the bytes never read exactly its never-read list.
TEST(Regions, SharedAndNeverReadBytesFollowFromTheOffsets) {
  std::vector<int> reads(assets::kAssetFileSize, 0);
  for (const assets::Region& r : assets::Regions()) {
    // The at() call throws if a region runs past kAssetFileSize, instead of counting outside the
    // vector.
    for (std::uint32_t i = r.offset; i < r.offset + r.size; ++i) ++reads.at(i);
  }
  std::set<std::uint32_t> twice, never;
  for (std::uint32_t i = 0; i < reads.size(); ++i) {
    EXPECT_LE(reads[i], 2) << "byte " << i;
    // Byte 338944 is counted for region 3 as its last and for region 4 as its first. Region 4 ends
    // at 339711 and region 5 starts at 339713, so 339712 stays at 0.
    if (reads[i] == 2) twice.insert(i);
    if (reads[i] == 0) never.insert(i);
  }
  std::set<std::uint32_t> shared;
  for (const auto& s : assets::kSharedBytes) {
    shared.insert(s.offset);
    const assets::Region& pic = assets::RegionNo(s.picture);
    EXPECT_EQ(pic.offset + pic.size - 1, s.offset);
    EXPECT_EQ(assets::RegionNo(s.palette).offset, s.offset);
    EXPECT_EQ(pic.palette, s.palette);
  }
  // Sets compare by content, so an entry missing from the header's array fails just as an extra
  // one does.
  EXPECT_EQ(twice, shared);
  EXPECT_EQ(never, std::set<std::uint32_t>(assets::kNeverReadBytes.begin(), assets::kNeverReadBytes.end()));
}

}  // namespace

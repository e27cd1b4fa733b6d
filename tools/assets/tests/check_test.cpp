/*
 * Damages copies of the generated default file and checks what CheckAssets reports. Default builds
 * that file once; a test copies it, edits the copy through At and SetEntry, and compares the
 * returned rows with the expected region and reason. The cases rely on the untouched file passing,
 * since a row that was bad from the start would fail in the cases aimed elsewhere.
 */
#include "tools/assets/check.h"

#include <gtest/gtest.h>

#include <functional>

#include "assets/regions.h"
#include "tools/assets/generate.h"

namespace {

const std::vector<std::uint8_t>& Default() {
  static const std::vector<std::uint8_t> dat = assettool::GenerateDefault();
  return dat;
}

// File offset of byte i of a region. In the fonts, glyph 33 starts at 33 * 256 and is 'A', as the
// codes begin at 32.
std::uint32_t At(int region, std::uint32_t i = 0) { return assets::RegionNo(region).offset + i; }
// Takes 6-bit levels, 0 to 63, as the file stores them; entry 64 of palette 6 starts at byte 192
// of its region.
void SetEntry(std::vector<std::uint8_t>& d, int palette, int entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  d[At(palette, 3 * entry)] = r;
  d[At(palette, 3 * entry + 1)] = g;
  d[At(palette, 3 * entry + 2)] = b;
}

struct Spoil {
  const char* name;
  int region;  // the row that must turn bad
  std::function<void(std::vector<std::uint8_t>&)> apply;
  const char* says;
};

// Each spoiled file fails exactly the row of the region that was spoiled, with a reason.
TEST(Check, FlagsRegionsThatDoNotSuitTheirScene) {
  // A picture and its palette share one row, named by the picture: level 70 goes into region 4 but
  // must show up under region 3.
  const Spoil cases[] = {
      {"font A in another index", 1, [](auto& d) { d[At(1, 33 * 256 + 20)] = 255; }, "indexes 255"},
      {"font B space not blank", 2, [](auto& d) { d[At(2, 5)] = 254; }, "space glyph"},
      {"font A glyph empty", 1, [](auto& d) { std::fill(d.begin() + At(1, 33 * 256), d.begin() + At(1, 34 * 256), 0); },
       "glyphs without index 254: A"},
      {"title level above 63", 3, [](auto& d) { d[At(4, 30)] = 70; }, "palette levels above 63"},
      {"cube ramp broken", 5, [](auto& d) { SetEntry(d, 6, 64, 63, 0, 0); }, "no smooth cyclic ramp"},
      {"cube edges dark", 5, [](auto& d) { SetEntry(d, 6, 254, 5, 5, 5); }, "entry 254"},
      {"cube not cycling", 5, [](auto& d) { std::fill(d.begin() + At(5), d.begin() + At(5, 63999), 200); },
       "cycling entries"},
      {"wobble flat", 7, [](auto& d) { std::fill(d.begin() + At(7), d.begin() + At(7, 63999), 9); }, "too little detail"},
      {"near stars not white", 9, [](auto& d) { SetEntry(d, 9, 31, 20, 20, 20); }, "entry 31"},
      {"text dark on black", 9, [](auto& d) { SetEntry(d, 9, 254, 0, 0, 10); }, "font A index 254"},
      {"stencil without windows", 10, [](auto& d) { std::fill(d.begin() + At(10), d.begin() + At(10, 64000), 0); },
       "windows"},
      {"scroll left end flat",
       13,
       [](auto& d) {
         // The rows are 640 pixels wide and the end of the fill is exclusive, so columns 0 to 76
         // get one index.
         for (int y = 0; y < 200; ++y) std::fill(d.begin() + At(13, y * 640), d.begin() + At(13, y * 640 + 77), 3);
       },
       "columns 0..76"},
      {"banner in the ring's indexes", 17, [](auto& d) { d[At(17, 3000)] = 120; }, "which the ring scroll blinks"},
      {"banner in the triangle's index", 17, [](auto& d) { d[At(17, 3000)] = 249; }, "the triangle's colour"},
      {"triangle dark", 17, [](auto& d) { SetEntry(d, 18, 249, 3, 3, 3); }, "entry 249"},
  };
  for (const Spoil& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> d = Default();
    c.apply(d);
    // Without this, a table that lacks the spoiled region's row would pass.
    bool seen = false;
    for (const auto& row : assettool::CheckAssets(d)) {
      if (row.region == c.region) {
        seen = true;
        EXPECT_FALSE(row.ok);
        EXPECT_NE(row.detail.find(c.says), std::string::npos) << row.detail;
      } else {
        EXPECT_TRUE(row.ok) << "region " << row.region << ": " << row.detail;
      }
    }
    EXPECT_TRUE(seen);
  }
}

// One byte short leaves a single failing row, while ten bytes too many are a note in the first
// row, which stays ok.
TEST(Check, FileSize) {
  std::vector<std::uint8_t> d(Default().begin(), Default().end() - 1);
  const auto rows = assettool::CheckAssets(d);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].ok);
  d = Default();
  d.resize(d.size() + 10);
  const auto longer = assettool::CheckAssets(d);
  EXPECT_TRUE(longer[0].ok);
  EXPECT_NE(longer[0].detail.find("10 after the last region never read"), std::string::npos);
  const std::string table = assettool::FormatCheckTable("x.dat", assettool::CheckAssets(Default()));
  EXPECT_NE(table.find("17+18   1278721  16000   greetings banner   ok"), std::string::npos) << table;
}

}  // namespace

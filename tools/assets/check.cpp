/*
 * Judges an asset file, held as one byte vector, by measuring its fonts, pictures and palettes,
 * and reports the results as a text table. CheckAssets tests the size first and then runs the
 * separate checks, which find their data through RegionNo and index it without bounds tests, so
 * they depend on that first step. A check fills its row with a summary of what it measured, and
 * Problem swaps that summary for the faults found. FormatCheckTable turns the finished rows into
 * text.
 */
#include "tools/assets/check.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <set>

#include "assets/regions.h"

namespace assettool {

namespace {

using assets::RegionNo;

// Plain ints, so that Diff can subtract channels and get negative values without wrapping.
struct Rgb {
  int r, g, b;
};

Rgb Entry(const std::vector<std::uint8_t>& dat, int palette_region, int i) {
  const std::uint32_t at = RegionNo(palette_region).offset + 3 * static_cast<std::uint32_t>(i);
  // The DAC keeps the low six bits.
  return {dat[at] & 63, dat[at + 1] & 63, dat[at + 2] & 63};
}
// The strongest channel counts, so a pure red of 63 is as bright as white here.
int Bright(Rgb c) { return std::max({c.r, c.g, c.b}); }
// The largest difference in any one channel: (10,20,30) against (12,15,30) gives 5.
int Diff(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

std::string Percent(long part, long whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return buf;
}

// The first problem clears the summary in detail and later ones are appended after a semicolon. A
// check therefore has to write its summary before its first call here, or write it only while ok
// still holds, as CheckFont does; a later assignment would wipe out the faults.
void Problem(CheckRow& row, const std::string& what) {
  if (row.ok) row.detail.clear();
  else row.detail += "; ";
  row.ok = false;
  row.detail += what;
}

// Palette levels above 63 other than the shared byte.
void CheckLevels(CheckRow& row, const std::vector<std::uint8_t>& dat, int palette_region) {
  const assets::Region& r = RegionNo(palette_region);
  int bad = 0;
  for (std::uint32_t i = 0; i < r.size; ++i) {
    bool shared = false;
    // A shared byte also serves as a pixel, so it may hold any index and its value above 63 is not
    // a fault of the palette.
    for (const auto& s : assets::kSharedBytes) shared = shared || s.offset == r.offset + i;
    if (dat[r.offset + i] > 63 && !shared) ++bad;
  }
  if (bad > 0) Problem(row, std::to_string(bad) + " palette levels above 63");
}

// The pointer leads into dat itself and is valid only as long as the vector is neither resized nor
// destroyed.
const std::uint8_t* Pixels(const std::vector<std::uint8_t>& dat, int region) { return dat.data() + RegionNo(region).offset; }

int ColoursUsed(const std::vector<std::uint8_t>& dat, int region) {
  std::set<std::uint8_t> used(Pixels(dat, region), Pixels(dat, region) + RegionNo(region).size);
  return static_cast<int>(used.size());
}

std::string SharedNote(const std::vector<std::uint8_t>& dat, int picture) {
  const assets::Region& pic = RegionNo(picture);
  // The picture's last byte doubles as the red level of palette entry 0. A last pixel of 200 is
  // read by the DAC as 200 & 63 = 8, and the note reports that; up to 63 the mask changes nothing
  // and the note is empty.
  const int v = dat[pic.offset + pic.size - 1];
  if (v <= 63) return "";
  return "; last pixel " + std::to_string(v) + " makes entry 0 red " + std::to_string(v & 63);
}

CheckRow CheckFont(const std::vector<std::uint8_t>& dat, int region) {
  // Region 1 is held to two values, and any other region passed in is judged by the rules of font
  // B.
  const std::set<int> allowed = region == 1 ? std::set<int>{0, 254} : std::set<int>{0, 1, 2, 254};
  CheckRow row{region, true, region == 1 ? "font A" : "font B", ""};
  const std::uint8_t* font = Pixels(dat, region);
  std::set<int> others;
  std::string empty;
  for (int g = 0; g < assets::kGlyphCount; ++g) {
    int lit = 0;
    for (int i = 0; i < 256; ++i) {
      // Glyphs are stored one after another, 256 bytes each, so a glyph's pixels are contiguous.
      const int v = font[g * 256 + i];
      if (!allowed.count(v)) others.insert(v);
      if (v == 254) ++lit;
    }
    if (g == 0 && std::any_of(font, font + 256, [](std::uint8_t v) { return v != 0; }))
      Problem(row, "the space glyph is not all 0");
    // Glyph 0 stands for the space, character 32, so glyph 33 is reported as 'A'. The space is
    // left out because it is meant to have no lit pixels.
    if (g > 0 && lit == 0) empty += static_cast<char>(32 + g);
  }
  if (!others.empty()) {
    std::string list;
    for (int v : others) {
      if (!list.empty()) list += ' ';
      list += std::to_string(v);
    }
    Problem(row, "indexes " + list + (region == 1 ? " (the scenes light only 254)" : " (the crawl lights 1, 2 and 254)"));
  }
  if (!empty.empty()) Problem(row, "glyphs without index 254: " + empty);
  // The praise is written last and only for a good row, so it cannot replace the faults gathered
  // above.
  if (row.ok) row.detail = region == 1 ? "62 glyphs in 254 on 0, space empty" : "62 glyphs in 1, 2 and 254 on 0, space empty";
  return row;
}

CheckRow CheckStill(const std::vector<std::uint8_t>& dat, int region, const char* what) {
  CheckRow row{region, true, what, ""};
  const int used = ColoursUsed(dat, region);
  // The summary goes in before the two tests below, which may replace it through Problem.
  row.detail = std::to_string(used) + " colours" + SharedNote(dat, region);
  if (used < 2) Problem(row, "a single colour");
  CheckLevels(row, dat, RegionNo(region).palette);
  return row;
}

CheckRow CheckCube(const std::vector<std::uint8_t>& dat) {
  CheckRow row{5, true, "cube backdrop", ""};
  const int pal = 6;
  const Rgb edge = Entry(dat, pal, 254);
  int worst = 0;
  std::set<int> distinct;
  for (int i = 1; i <= 128; ++i) {
    const Rgb c = Entry(dat, pal, i);
    // Entry 128 is compared with entry 1, because the ramp has to join up with itself when the
    // colours cycle. A jump at the seam counts like any other step.
    worst = std::max(worst, Diff(c, Entry(dat, pal, i == 128 ? 1 : i + 1)));
    // Channels are at most 63 after the mask in Entry, so the factors 4096 and 64 pack each colour
    // into a number of its own: (1,2,3) becomes 4227.
    distinct.insert(c.r * 4096 + c.g * 64 + c.b);
  }
  const std::uint8_t* px = Pixels(dat, 5);
  long cycling = 0;
  // The comparison adds 1 or 0 for each of the 320 * 200 pixels.
  for (std::uint32_t i = 0; i < 64000; ++i) cycling += px[i] >= 1 && px[i] <= 128;
  row.detail = Percent(cycling, 64000) + " of pixels cycle, " + std::to_string(distinct.size()) +
               " colours in the ramp, steps up to " + std::to_string(worst) + ", edge colour " +
               std::to_string(edge.r) + "," + std::to_string(edge.g) + "," + std::to_string(edge.b) + SharedNote(dat, 5);
  if (Bright(edge) < 40) Problem(row, "entry 254 (the cube's edges) is dark");
  if (worst > 12) Problem(row, "entries 1..128 are no smooth cyclic ramp (a step of " + std::to_string(worst) + ")");
  if (distinct.size() < 16) Problem(row, "entries 1..128 hold only " + std::to_string(distinct.size()) + " colours");
  // Fails below 32000 pixels, half of the picture.
  if (cycling * 2 < 64000) Problem(row, "only " + Percent(cycling, 64000) + " of pixels use the cycling entries 1..128");
  CheckLevels(row, dat, pal);
  return row;
}

CheckRow CheckWobble(const std::vector<std::uint8_t>& dat) {
  CheckRow row{7, true, "wobble picture", ""};
  const std::uint8_t* px = Pixels(dat, 7);
  long changed = 0, total = 0;
  // Stopping at row 194 keeps the look five rows down inside the picture; likewise column 245
  // looks no further right than column 250.
  for (int y = 0; y + 5 < 200; ++y) {
    for (int x = 50; x <= 245; ++x) {
      const Rgb c = Entry(dat, 8, px[y * 320 + x]);
      // Colours are compared rather than indexes, so two different indexes with nearly the same
      // colour do not pass for detail.
      const bool h = Diff(c, Entry(dat, 8, px[y * 320 + x + 5])) >= 6;
      const bool v = Diff(c, Entry(dat, 8, px[(y + 5) * 320 + x])) >= 6;
      changed += h || v;
      ++total;
    }
  }
  row.detail = Percent(changed, total) + " of the band changes within 5 pixels" + SharedNote(dat, 7);
  // At least a tenth of the 195 * 196 positions tested must change in one direction or the other.
  if (changed * 10 < total) Problem(row, "too little detail for a wobble to show (" + Percent(changed, total) + ")");
  CheckLevels(row, dat, 8);
  return row;
}

CheckRow CheckStarPalette(const std::vector<std::uint8_t>& dat) {
  CheckRow row{9, true, "starfield palette", ""};
  // Starting below any possible sum lets entry 7 pass, whatever its colour.
  int prev = -1;
  bool rising = true;
  for (int i = 7; i <= 31; ++i) {
    const Rgb c = Entry(dat, 9, i);
    const int sum = c.r + c.g + c.b;
    // Equal neighbours are accepted; only a drop in the sum of the three channels breaks the rise.
    rising = rising && sum >= prev;
    prev = sum;
  }
  const Rgb dim = Entry(dat, 9, 7), white = Entry(dat, 9, 31), back = Entry(dat, 9, 0);
  std::set<int> text;
  // Font A is read from the start of the file. Each nonzero value it uses is collected once, so
  // that the colours the text takes on under this palette can be tested below.
  for (std::uint32_t i = 0; i < assets::kFontSize; ++i)
    if (dat[i] != 0) text.insert(dat[i]);
  row.detail = "stars " + std::to_string(dim.r) + "," + std::to_string(dim.g) + "," + std::to_string(dim.b) + " to " +
               std::to_string(white.r) + "," + std::to_string(white.g) + "," + std::to_string(white.b);
  if (!rising) Problem(row, "entries 7..31 do not brighten steadily");
  if (Bright(dim) == 0) Problem(row, "entry 7 (the farthest stars) is black");
  if (std::min({white.r, white.g, white.b}) < 56) Problem(row, "entry 31 (the nearest stars) is not white");
  if (Bright(back) > 4) Problem(row, "entry 0 (the sky) is not black");
  for (int v : text)
    if (Bright(Entry(dat, 9, v)) < 32) Problem(row, "font A index " + std::to_string(v) + " is dark over black");
  CheckLevels(row, dat, 9);
  return row;
}

CheckRow CheckStencil(const std::vector<std::uint8_t>& dat) {
  CheckRow row{10, true, "stencil", ""};
  const std::uint8_t* px = Pixels(dat, 10);
  // Pixels of value 2 are split by row: rows 1 to 189 count as lit, row 0 and rows 190 to 199 as
  // unlit. Unlit ones are mentioned in the summary but do not fail the check.
  long lit = 0, unlit = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (px[y * 320 + x] == 2) ++((y >= 1 && y <= 189) ? lit : unlit);
  const long band = 189 * 320;
  row.detail = Percent(lit, band) + " windows in the lit rows 1..189";
  if (unlit > 0) row.detail += ", " + std::to_string(unlit) + " window pixels in rows no bar reaches";
  // Accepted coverage runs from 5 to 90 percent of the band's 60480 pixels, that is from 3024 to
  // 54432. Less would show hardly anything, and more would leave no shape.
  if (lit * 20 < band) Problem(row, "windows (value 2) cover only " + Percent(lit, band) + " of rows 1..189");
  if (lit * 10 > band * 9) Problem(row, "windows cover " + Percent(lit, band) + ": no shape is left");
  return row;
}

CheckRow CheckScroll(const std::vector<std::uint8_t>& dat) {
  CheckRow row{13, true, "scroll picture", ""};
  const std::uint8_t* px = Pixels(dat, 13);
  // Measures columns x0 to x1 from row 4 down. It returns the number of different indexes and the
  // count of sideways colour steps per thousand pixels.
  auto end_detail = [&](int x0, int x1) {
    std::set<int> colours;
    long edges = 0, total = 0;
    for (int y = 4; y < 200; ++y)
      for (int x = x0; x <= x1; ++x) {
        colours.insert(px[y * 640 + x]);
        // The first column has no left neighbour within the range, and testing x > x0 first also
        // avoids reading before the row when x0 is 0.
        edges += x > x0 && Diff(Entry(dat, 14, px[y * 640 + x]), Entry(dat, 14, px[y * 640 + x - 1])) >= 4;
        ++total;
      }
    return std::pair<int, long>(static_cast<int>(colours.size()), edges * 1000 / total);
  };
  const auto left = end_detail(0, 76), right = end_detail(563, 639);
  row.detail = "left end " + std::to_string(left.first) + " colours, right end " + std::to_string(right.first) +
               " colours" + SharedNote(dat, 13);
  // Both ends are 77 columns wide, or 15092 pixels over 196 rows. The limit of 20 per thousand
  // therefore asks for at least 302 colour steps.
  if (left.first < 8 || left.second < 20) Problem(row, "little detail in columns 0..76 (the first view's right edge)");
  if (right.first < 8 || right.second < 20) Problem(row, "little detail in columns 563..639");
  CheckLevels(row, dat, 14);
  return row;
}

CheckRow CheckBanner(const std::vector<std::uint8_t>& dat) {
  CheckRow row{17, true, "greetings banner", ""};
  const std::uint8_t* px = Pixels(dat, 17);
  long scroll = 0, triangle = 0, logo = 0;
  for (std::uint32_t i = 0; i < 16000; ++i) {
    scroll += px[i] >= 1 && px[i] <= 200;
    triangle += px[i] == 249;
    // Index 249 is left out of the logo because it belongs to the triangle, and index 0 falls into
    // none of the three counts.
    logo += px[i] > 200 && px[i] != 249;
  }
  const Rgb tri = Entry(dat, 18, 249);
  row.detail = Percent(logo, 16000) + " logo pixels in 201..255, triangle colour " + std::to_string(tri.r) + "," +
               std::to_string(tri.g) + "," + std::to_string(tri.b) + SharedNote(dat, 17);
  if (scroll > 0) Problem(row, std::to_string(scroll) + " pixels in 1..200, which the ring scroll blinks");
  if (triangle > 0) Problem(row, std::to_string(triangle) + " pixels in 249, the triangle's colour");
  // The logo needs at least 800 of the 16000 pixels, or 5 percent.
  if (logo * 20 < 16000) Problem(row, "hardly any logo (" + Percent(logo, 16000) + ")");
  if (Bright(tri) < 40) Problem(row, "entry 249 (the triangle) is dark");
  CheckLevels(row, dat, 18);
  return row;
}

}  // namespace

std::vector<CheckRow> CheckAssets(const std::vector<std::uint8_t>& dat) {
  std::vector<CheckRow> rows;
  // Region 0 marks a row that belongs to no region, and FormatCheckTable prints dashes for it.
  CheckRow size{0, true, "file size", std::to_string(dat.size()) + " bytes"};
  // A file that is too short ends the run with this single row, since the checks below would read
  // past the end of dat. A longer file is accepted and the surplus is just reported.
  if (dat.size() < assets::kAssetFileSize) {
    Problem(size, std::to_string(dat.size()) + " bytes, at least " + std::to_string(assets::kAssetFileSize) + " needed");
    rows.push_back(size);
    return rows;
  }
  if (dat.size() > assets::kAssetFileSize)
    size.detail += ", " + std::to_string(dat.size() - assets::kAssetFileSize) + " after the last region never read";
  rows.push_back(size);
  // The order of these calls is the order of the rows in the table.
  rows.push_back(CheckFont(dat, 1));
  rows.push_back(CheckFont(dat, 2));
  rows.push_back(CheckStill(dat, 3, "title picture"));
  rows.push_back(CheckCube(dat));
  rows.push_back(CheckWobble(dat));
  rows.push_back(CheckStarPalette(dat));
  rows.push_back(CheckStencil(dat));
  rows.push_back(CheckStill(dat, 11, "second picture"));
  rows.push_back(CheckScroll(dat));
  rows.push_back(CheckStill(dat, 15, "surprise picture"));
  rows.push_back(CheckBanner(dat));
  return rows;
}

std::string FormatCheckTable(const std::string& path, const std::vector<CheckRow>& rows) {
  std::string out = path + "\n";
  char line[96];
  out += "region  offset   size    content            result\n";
  for (const CheckRow& r : rows) {
    if (r.region == 0) {
      std::snprintf(line, sizeof line, "%-7s %-8s %-7s %-18s ", "-", "-", "-", r.content.c_str());
    } else {
      const assets::Region& reg = RegionNo(r.region);
      char regions[16];
      // A picture with its own palette region shows both numbers, such as 5+6.
      if (reg.palette != 0) std::snprintf(regions, sizeof regions, "%d+%d", r.region, reg.palette);
      else std::snprintf(regions, sizeof regions, "%d", r.region);
      std::snprintf(line, sizeof line, "%-7s %-8u %-7u %-18s ", regions, reg.offset, reg.size, r.content.c_str());
    }
    // Only the fixed columns pass through the 96-byte buffer. The detail text can grow with every
    // problem, so it is appended to the string directly and is not cut off.
    out += line;
    out += r.ok ? "ok    " : "BAD   ";
    out += r.detail + "\n";
  }
  return out;
}

}  // namespace assettool

/*
 * Turns a frame into cursor moves, colour sequences and block symbols, writing as few bytes as it
 * can. Draw averages the frame to 2 x 2 dots a cell, picks a symbol and two colours for each cell,
 * maps those to the terminal's colours, and writes the cells that differ from the previous
 * picture. That picture is kept in sent_ and taken to be what the terminal shows, so each Draw's
 * output has to reach the terminal in full and in order; otherwise Forget must come before the
 * next Draw.
 */
#include "host/desktop/terminal_mosaic.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace host {

namespace {

constexpr int R(std::uint32_t c) { return static_cast<int>(c >> 16); }
constexpr int G(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int B(std::uint32_t c) { return static_cast<int>(c & 0xFF); }
constexpr std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}
// Squared distance in RGB, at most 3 * 255 * 255 = 195075, so int is ample.
int Distance(std::uint32_t a, std::uint32_t b) {
  const int dr = R(a) - R(b), dg = G(a) - G(b), db = B(a) - B(b);
  return dr * dr + dg * dg + db * db;
}

// The symbol that shows the quarters of `mask` in the foreground colour.
constexpr const char* kSymbols[16] = {
    " ",            "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
    "\u2597",       "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588",
};

// The 16 colours as xterm sets them by default.
constexpr std::uint32_t kSixteen[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
// Nearest entry of kCubeLevels: the limits lie midway between levels, so 154 gives step 2 (135)
// and 155 gives step 3 (175).
int CubeStep(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

void AppendNumber(int n, std::string* out) {
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  out->append(buf, static_cast<std::size_t>(len));
}

}  // namespace

int MosaicEncoder::Nearest256(std::uint32_t rgb) {
  // The 6x6x6 cube (16..231) or the grey ramp (232..255), whichever is nearer.
  const int r = CubeStep(R(rgb)), g = CubeStep(G(rgb)), b = CubeStep(B(rgb));
  const std::uint32_t cube = Rgb(kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]);
  const int mean = (R(rgb) + G(rgb) + B(rgb)) / 3;
  // The ramp's levels are 8, 18, ... 238; subtracting 3 before dividing rounds to the nearest, so
  // 12 gives 8 and 13 gives 18.
  const int k = std::clamp((mean - 3) / 10, 0, 23);
  const int level = 8 + 10 * k;
  const std::uint32_t grey = Rgb(level, level, level);
  // A tie goes to the cube. For 0x808080 the cube offers 135 a channel and the ramp exactly 128,
  // so the result is 232 + 12 = 244.
  if (Distance(grey, rgb) < Distance(cube, rgb)) return 232 + k;
  return 16 + 36 * r + 6 * g + b;
}

int MosaicEncoder::Nearest16(std::uint32_t rgb) {
  int best = 0, bestDistance = INT_MAX;
  for (int i = 0; i < 16; ++i) {
    const int d = Distance(kSixteen[i], rgb);
    // The strict comparison gives ties to the lower index.
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

// Gives the form in which cells are stored and compared: the colour itself in truecolour, else a
// palette index.
std::uint32_t MosaicEncoder::Quantize(std::uint32_t rgb) {
  if (colours_ == MosaicColours::Truecolour) return rgb;
  constexpr std::size_t kCache = 4096;
  // The filler key is above any 24-bit colour, so an unused slot can't be mistaken for a hit.
  if (cacheKey_.empty()) cacheKey_.assign(kCache, 0xFFFFFFFF), cacheValue_.assign(kCache, 0);
  // The top 12 bits of the 32-bit product give a slot from 0 to 4095. Colours that share a slot
  // simply overwrite each other, which costs a new search but never a wrong answer.
  const std::size_t slot = (rgb * 2654435761u) >> 20;
  if (cacheKey_[slot] != rgb) {
    cacheKey_[slot] = rgb;
    cacheValue_[slot] = static_cast<std::uint32_t>(colours_ == MosaicColours::Indexed256 ? Nearest256(rgb) : Nearest16(rgb));
  }
  return cacheValue_[slot];
}

// Each dot the mean of the raster pixels under it (at least one pixel).
void MosaicEncoder::MeanDots(const pc::Frame& f, int dotsW, int dotsH) {
  dots_.resize(static_cast<std::size_t>(dotsW) * dotsH);
  x0_.resize(static_cast<std::size_t>(dotsW));
  x1_.resize(static_cast<std::size_t>(dotsW));
  for (int d = 0; d < dotsW; ++d) {
    // Neighbouring dots share their edge, so no pixel is skipped or counted twice: 320 pixels over
    // 122 dots give 0 to 2, then 2 to 5, ends excluded. The frame must have at least one pixel
    // each way.
    int a = static_cast<int>(static_cast<long long>(d) * f.width / dotsW);
    int b = static_cast<int>(static_cast<long long>(d + 1) * f.width / dotsW);
    // With more dots than pixels a span can be empty; it then takes the one pixel under the dot's
    // centre, which also keeps the divisor below from being zero.
    if (b <= a) a = std::min(f.width - 1, static_cast<int>((2LL * d + 1) * f.width / (2LL * dotsW))), b = a + 1;
    x0_[static_cast<std::size_t>(d)] = a, x1_[static_cast<std::size_t>(d)] = b;
  }
  sums_.resize(static_cast<std::size_t>(dotsW) * 3);
  for (int dy = 0; dy < dotsH; ++dy) {
    int ya = static_cast<int>(static_cast<long long>(dy) * f.height / dotsH);
    int yb = static_cast<int>(static_cast<long long>(dy + 1) * f.height / dotsH);
    if (yb <= ya) ya = std::min(f.height - 1, static_cast<int>((2LL * dy + 1) * f.height / (2LL * dotsH))), yb = ya + 1;
    std::fill(sums_.begin(), sums_.end(), 0u);
    for (int y = ya; y < yb; ++y) {
      const std::uint8_t* row = f.row(y);
      std::uint32_t* s = sums_.data();
      for (int d = 0; d < dotsW; ++d, s += 3) {
        for (int x = x0_[static_cast<std::size_t>(d)]; x < x1_[static_cast<std::size_t>(d)]; ++x) {
          s[0] += row[3 * x], s[1] += row[3 * x + 1], s[2] += row[3 * x + 2];
        }
      }
    }
    std::uint32_t* dst = dots_.data() + static_cast<std::size_t>(dy) * dotsW;
    const std::uint32_t* s = sums_.data();
    for (int d = 0; d < dotsW; ++d, s += 3) {
      // Every span holds at least one pixel, so n is at least 1; adding n / 2 rounds the mean to
      // the nearest.
      const std::uint32_t n = static_cast<std::uint32_t>((yb - ya) * (x1_[static_cast<std::size_t>(d)] - x0_[static_cast<std::size_t>(d)]));
      dst[d] = Rgb(static_cast<int>((s[0] + n / 2) / n), static_cast<int>((s[1] + n / 2) / n), static_cast<int>((s[2] + n / 2) / n));
    }
  }
}

// The symbol and two colours that show four dots best: the split of the dots into two groups
// with the least squared error, each group its mean colour. The top left dot is always in the
// background (a split and its inverse are the same cell).
MosaicEncoder::Cell MosaicEncoder::Choose(const std::uint32_t* d) const {
  Cell cell;
  // Flat cells are common and need no search; the mask stays 0.
  if (d[0] == d[1] && d[0] == d[2] && d[0] == d[3]) {
    cell.fg = cell.bg = d[0];
    return cell;
  }
  // Bit 0, the top left dot, is clear in each mask, which leaves 8 of the 16 splits. With halves
  // only, the choice is one colour or bottom against top (12).
  static constexpr std::uint8_t kQuarterSplits[] = {0, 2, 4, 6, 8, 10, 12, 14};
  static constexpr std::uint8_t kHalfSplits[] = {0, 12};
  const std::uint8_t* splits = quadrants_ ? kQuarterSplits : kHalfSplits;
  const int count = quadrants_ ? 8 : 2;
  long bestError = LONG_MAX;
  for (int i = 0; i < count; ++i) {
    const int mask = splits[i];
    int sum[2][3] = {}, n[2] = {};
    for (int q = 0; q < 4; ++q) {
      const int g = (mask >> q) & 1;
      sum[g][0] += R(d[q]), sum[g][1] += G(d[q]), sum[g][2] += B(d[q]);
      ++n[g];
    }
    std::uint32_t mean[2] = {0, 0};
    // Mask 0 leaves group 1 empty, hence the test before dividing.
    for (int g = 0; g < 2; ++g)
      if (n[g]) mean[g] = Rgb((sum[g][0] + n[g] / 2) / n[g], (sum[g][1] + n[g] / 2) / n[g], (sum[g][2] + n[g] / 2) / n[g]);
    long error = 0;
    for (int q = 0; q < 4; ++q) error += Distance(d[q], mean[(mask >> q) & 1]);
    // Black over black over white over white dots, in reading order, reach error 0 at mask 12:
    // background black, foreground white, the lower half block. On a tie the earlier split stays.
    if (error < bestError) {
      bestError = error;
      cell.mask = static_cast<std::uint8_t>(mask);
      cell.bg = mean[0];
      cell.fg = mask ? mean[1] : mean[0];
    }
  }
  return cell;
}

void MosaicEncoder::Draw(const pc::Frame& f, const PictureLayout& l, bool whole, std::string* out) {
  if (l.Empty()) return;
  // Cells are stored by position in the layout, so after a move or resize the old ones say nothing
  // about the new places.
  if (!(l == layout_)) layout_ = l, sent_.clear();
  const std::size_t cells = static_cast<std::size_t>(l.cols) * l.rows;
  // Covers the first picture, Forget and a new layout alike, since each leaves sent_ empty.
  if (sent_.size() != cells) whole = true;
  const int dotsW = 2 * l.cols;
  MeanDots(f, dotsW, 2 * l.rows);
  now_.resize(cells);
  for (int r = 0; r < l.rows; ++r) {
    const std::uint32_t* top = dots_.data() + static_cast<std::size_t>(2 * r) * dotsW;
    const std::uint32_t* bottom = top + dotsW;
    for (int c = 0; c < l.cols; ++c) {
      const std::uint32_t d[4] = {top[2 * c], top[2 * c + 1], bottom[2 * c], bottom[2 * c + 1]};
      Cell cell = Choose(d);
      cell.fg = Quantize(cell.fg);
      cell.bg = Quantize(cell.bg);
      // Two different means can land on the same palette entry. Such a cell is brought to the one
      // form for a single colour, so that cells that look alike also compare equal and are not
      // sent again.
      if (cell.fg == cell.bg) cell.mask = 0;
      if (cell.mask == 0) cell.fg = cell.bg;
      now_[static_cast<std::size_t>(r) * l.cols + c] = cell;
    }
  }

  // The attributes as the terminal has them while this picture is written.
  bool knowFg = false, knowBg = false;
  std::uint32_t curFg = 0, curBg = 0;
  auto colour = [this](bool fg, std::uint32_t c, std::string* o) {
    if (colours_ == MosaicColours::Truecolour) {
      *o += fg ? "38;2;" : "48;2;";
      AppendNumber(R(c), o);
      *o += ';';
      AppendNumber(G(c), o);
      *o += ';';
      AppendNumber(B(c), o);
    } else if (colours_ == MosaicColours::Indexed256) {
      *o += fg ? "38;5;" : "48;5;";
      AppendNumber(static_cast<int>(c), o);
    } else {
      const int i = static_cast<int>(c);
      // Colours 0 to 7 use codes 30 to 37 or 40 to 47, and 8 to 15 the bright ones 60 higher:
      // foreground 9 gives 30 + 60 + 1 = 91.
      AppendNumber((fg ? 30 : 40) + (i < 8 ? i : 60 + i - 8), o);
    }
  };
  auto emit = [&](const Cell& cell) {
    int mask = cell.mask;
    std::uint32_t fg = cell.fg, bg = cell.bg;
    if (mask == 0) {
      // One colour: a space on that background, or a full block in that foreground.
      if (knowBg && curBg == bg) {
        *out += ' ';
        return;
      }
      // Neither shortcut needs a colour sequence. If both fail, the background is set below and a
      // space written.
      if (knowFg && curFg == bg) {
        *out += kSymbols[15];
        return;
      }
    } else if (quadrants_ || mask == 12 || mask == 3) {
      // The inverse symbol with the colours swapped, where that keeps more of the attributes.
      const int keep = (knowFg && curFg == fg) + (knowBg && curBg == bg);
      // With black as the current foreground and white as the background, a cell of black over
      // white (mask 12) keeps 0 attributes as it stands and 2 when swapped, so mask 3 goes out
      // with no colour sequence.
      const int keepSwapped = (knowFg && curFg == bg) + (knowBg && curBg == fg);
      if (keepSwapped > keep) mask = 15 - mask, std::swap(fg, bg);
    }
    // A space shows no foreground, so that colour is left as it was.
    const bool setFg = mask != 0 && !(knowFg && curFg == fg);
    const bool setBg = !(knowBg && curBg == bg);
    if (setFg || setBg) {
      *out += "\x1b[";
      if (setFg) colour(true, fg, out);
      if (setFg && setBg) *out += ';';
      if (setBg) colour(false, bg, out);
      *out += 'm';
      if (setFg) knowFg = true, curFg = fg;
      if (setBg) knowBg = true, curBg = bg;
    }
    *out += kSymbols[mask];
  };

  bool any = false;
  constexpr int kGap = 3;  // unchanged cells rewritten rather than jumped over
  for (int r = 0; r < l.rows; ++r) {
    const Cell* row = now_.data() + static_cast<std::size_t>(r) * l.cols;
    // For a whole picture sent_ may be empty and is not to be indexed; the null pointer makes
    // every cell count as changed.
    const Cell* was = whole ? nullptr : sent_.data() + static_cast<std::size_t>(r) * l.cols;
    auto changed = [&](int c) { return !was || !(row[c] == was[c]); };
    int c = 0;
    while (c < l.cols) {
      if (!changed(c)) {
        ++c;
        continue;
      }
      int end = c + 1;  // one past the run's last changed cell
      // The limit moves on with `end`. Changes at columns 5 and 9 make one run that rewrites 6 to
      // 8; changes at 5 and 10 make two. The run stops at its last changed cell, so no unchanged
      // tail is written.
      for (int k = end; k < l.cols && k <= end + kGap; ++k)
        if (changed(k)) end = k + 1;
      char cup[32];
      // Terminal positions count from 1, the layout's from 0. One move serves the whole run, as
      // each symbol advances the cursor by a cell.
      std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", l.row + r + 1, l.col + c + 1);
      *out += cup;
      for (int k = c; k < end; ++k) emit(row[k]);
      any = true;
      c = end;
    }
  }
  // This reset is why the next Draw starts with both colours unknown. An unchanged picture appends
  // nothing at all.
  if (any) *out += "\x1b[0m";
  // Swapping reuses both buffers; the next Draw overwrites every element of now_ before reading
  // it.
  sent_.swap(now_);
}

}  // namespace host

/*
 * Encodes RGB pictures for terminals: as sixels, as PNG, and as PNG wrapped in the kitty and
 * iTerm2 escape sequences. IndexPicture reduces a picture to a palette with one byte per pixel,
 * exactly if its colours fit and otherwise by median cut and nearest colour. EncodeSixels and
 * EncodeIndexedPng take that indexed form, while EncodeRgbPng works on the RGB pixels directly.
 * The kitty and iTerm2 functions take a finished PNG and, like the sixel encoder, append to a
 * string, whereas the PNG encoders replace what their vector held.
 */
#include "host/desktop/terminal_images.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace host {

// ---------------------------------------------------------------- colours to indices

namespace {

// Gives 0xRRGGBB with the top byte zero, so no colour can equal kEmpty, which marks free slots and
// the start of a run.
constexpr std::uint32_t Pack(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Colour -> palette index for at most 256 colours: open addressing over 1024 slots.
class ColourIndex {
 public:
  ColourIndex() { keys_.fill(kEmpty); }
  // The slot of c: its index, or kEmpty where c is not in the table yet.
  std::uint32_t* Find(std::uint32_t c) {
    // The top 10 bits of the product pick one of the 1024 slots. Probing always ends: IndexExactly
    // gives up at the first colour beyond at most 256, so most slots stay empty.
    std::size_t s = (c * 2654435761u) >> 22;
    while (keys_[s] != kEmpty && keys_[s] != c) s = (s + 1) & (kSlots - 1);
    // An unseen colour is entered right away and its value reads 0 until the caller fills it in,
    // which is why IndexExactly stores index + 1.
    keys_[s] = c;
    return &values_[s];
  }
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

 private:
  static constexpr std::size_t kSlots = 1024;
  std::array<std::uint32_t, kSlots> keys_;
  std::array<std::uint32_t, kSlots> values_{};
};

// Indices of every pixel while the picture has at most maxColours colours; false otherwise.
bool IndexExactly(const std::uint8_t* rgb, std::size_t pixels, int maxColours, IndexedPicture* out) {
  ColourIndex table;
  std::uint32_t last = ColourIndex::kEmpty, lastIndex = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t c = Pack(rgb + 3 * i);
    if (c != last) {
      std::uint32_t* v = table.Find(c);
      if (*v == 0) {  // new: values hold index + 1
        if (static_cast<int>(out->palette.size()) >= maxColours) return false;
        out->palette.push_back(c);
        *v = static_cast<std::uint32_t>(out->palette.size());
      }
      last = c;
      lastIndex = *v - 1;
    }
    out->index[i] = static_cast<std::uint8_t>(lastIndex);
  }
  return true;
}

struct Weighted {
  std::uint32_t colour;
  std::uint32_t count;
};

int Channel(std::uint32_t c, int ch) { return static_cast<int>((c >> (16 - 8 * ch)) & 0xFF); }

// Median cut of the histogram into at most n boxes; each box's colour is its weighted mean.
std::vector<std::uint32_t> MedianCut(std::vector<Weighted> colours, int n) {
  // A box is the range [begin, end) of colours, sorted in place, which is why the histogram comes
  // in by value. It must not be empty, or the mean at the end would divide by zero; IndexPicture
  // gets here only with more colours than maxColours.
  struct Box {
    std::size_t begin, end;
    int widest, range;
  };
  auto measure = [&colours](std::size_t b, std::size_t e) {
    Box box{b, e, 0, -1};
    for (int ch = 0; ch < 3; ++ch) {
      int lo = 255, hi = 0;
      for (std::size_t i = b; i < e; ++i) {
        lo = std::min(lo, Channel(colours[i].colour, ch));
        hi = std::max(hi, Channel(colours[i].colour, ch));
      }
      if (hi - lo > box.range) box.range = hi - lo, box.widest = ch;
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, colours.size())};
  while (static_cast<int>(boxes.size()) < n) {
    // The box with the widest spread in one channel is split next, however few pixels it has; a
    // spread of 0 everywhere leaves nothing to split.
    auto it = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.range < b.range; });
    if (it->range <= 0) break;
    const Box box = *it;
    const int ch = box.widest;
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.begin), colours.begin() + static_cast<std::ptrdiff_t>(box.end),
              [ch](const Weighted& a, const Weighted& b) { return Channel(a.colour, ch) < Channel(b.colour, ch); });
    std::uint64_t total = 0, half = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
    // Cuts where half of the pixels are reached, not half of the colours: counts 5, 1, 1 cut after
    // the first, as 2 * 5 >= 7. The loop stops one short of the end, so neither part is empty.
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      half += colours[i].count;
      cut = i + 1;
      if (2 * half >= total) break;
    }
    *it = measure(box.begin, cut);
    boxes.push_back(measure(cut, box.end));
  }
  std::vector<std::uint32_t> palette;
  for (const Box& b : boxes) {
    std::uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      for (int ch = 0; ch < 3; ++ch) sum[ch] += static_cast<std::uint64_t>(Channel(colours[i].colour, ch)) * colours[i].count;
      count += colours[i].count;
    }
    std::uint32_t c = 0;
    // Adding count / 2 rounds to nearest: level 10 three times and 20 once give (50 + 2) / 4 = 13.
    for (int ch = 0; ch < 3; ++ch) c = c << 8 | static_cast<std::uint32_t>((sum[ch] + count / 2) / count);
    palette.push_back(c);
  }
  return palette;
}

int Nearest(const std::vector<std::uint32_t>& palette, std::uint32_t c) {
  int best = 0;
  long bestDistance = LONG_MAX;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    long d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const long e = Channel(palette[i], ch) - Channel(c, ch);
      d += e * e;
    }
    if (d < bestDistance) bestDistance = d, best = static_cast<int>(i);
  }
  return best;
}

}  // namespace

// On false, out holds only a part: a palette filled to the limit, indices up to the pixel that
// failed, and exact still true. IndexPicture then overwrites all of it.
bool IndexPictureExactly(const std::uint8_t* rgb, int width, int height, int maxColours, IndexedPicture* out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  out->width = width, out->height = height;
  out->palette.clear();
  out->index.resize(pixels);
  out->exact = true;
  return IndexExactly(rgb, pixels, std::clamp(maxColours, 1, 256), out);
}

void IndexPicture(const std::uint8_t* rgb, int width, int height, int maxColours, IndexedPicture* out) {
  maxColours = std::clamp(maxColours, 1, 256);
  if (IndexPictureExactly(rgb, width, height, maxColours, out)) return;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;

  // More colours than registers: the histogram, cut down to maxColours, each colour the nearest.
  std::unordered_map<std::uint32_t, std::uint32_t> histogram;
  for (std::size_t i = 0; i < pixels; ++i) ++histogram[Pack(rgb + 3 * i)];
  std::vector<Weighted> colours;
  colours.reserve(histogram.size());
  for (const auto& [c, n] : histogram) colours.push_back({c, n});
  // The map's order is unspecified; sorting by colour makes the palette the same for the same
  // picture.
  std::sort(colours.begin(), colours.end(), [](const Weighted& a, const Weighted& b) { return a.colour < b.colour; });
  out->palette = MedianCut(colours, maxColours);
  out->exact = false;
  // The counts are no longer needed, so each entry now holds its colour's palette index: the
  // search runs once per distinct colour, not per pixel.
  for (auto& [c, n] : histogram) n = static_cast<std::uint32_t>(Nearest(out->palette, c));
  std::uint32_t last = ColourIndex::kEmpty, lastIndex = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t c = Pack(rgb + 3 * i);
    if (c != last) last = c, lastIndex = histogram[c];
    out->index[i] = static_cast<std::uint8_t>(lastIndex);
  }
}

// ---------------------------------------------------------------- sixels

namespace {

void AppendNumber(int n, std::string* out) {
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  out->append(buf, static_cast<std::size_t>(len));
}

// `count` sixels of one value, run-length coded where that is shorter.
void AppendRun(char sixel, int count, std::string* out) {
  if (count > 3) {
    *out += '!';
    AppendNumber(count, out);
    *out += sixel;
  } else {
    out->append(static_cast<std::size_t>(count), sixel);
  }
}

// Sixel colour levels are percentages.
int Percent(int level) { return (level * 100 + 127) / 255; }

// One colour's sixels over columns [from, to] of a band: own[x] its pixels, later[x] those of
// the colours painted after it. Each column may set any pixels between the two (the later
// colours paint over the extra ones), so each run is made as long as some one value fits all
// its columns: the fewest runs. own[] becomes the values chosen; later[] takes in the colour.
void ChooseRuns(std::uint8_t* own, std::uint8_t* later, int from, int to) {
  for (int x = from; x <= to;) {
    // lo gathers the pixels some column must have, hi those that every column may have. With own
    // 1, later 2 and then own 3, later 0, lo becomes 3 and hi stays 3, so both columns share the
    // value 3.
    unsigned lo = own[x], hi = own[x] | later[x];
    int n = 1;
    for (; x + n <= to; ++n) {
      const unsigned o = own[x + n];
      const unsigned nlo = lo | o, nhi = hi & (o | later[x + n]);
      if (nlo & ~nhi) break;
      lo = nlo, hi = nhi;
    }
    for (int k = x; k < x + n; ++k) {
      later[k] |= own[k];
      own[k] = static_cast<std::uint8_t>(lo);
    }
    x += n;
  }
}

}  // namespace

void EncodeSixels(const IndexedPicture& pic, int outWidth, int outHeight, SixelScratch* s, std::string* out) {
  const int colours = static_cast<int>(pic.palette.size());
  if (outWidth <= 0 || outHeight <= 0 || colours == 0) return;
  const std::size_t cells = static_cast<std::size_t>(colours) * outWidth;
  // The table has a row of outWidth bytes for each colour, every byte one column's six pixels. Its
  // size alone decides whether it is cleared here, so a call must leave it all zero, which the end
  // of each band sees to.
  if (s->bits.size() != cells) s->bits.assign(cells, 0);  // kept clear between bands
  s->first.assign(static_cast<std::size_t>(colours), INT_MAX);
  s->last.assign(static_cast<std::size_t>(colours), -1);
  s->xs.resize(static_cast<std::size_t>(outWidth));
  // Samples at pixel centres: a width of 320 drawn at 640 gives 0, 0, 1, 1 and so on. 2LL keeps
  // the product from overflowing an int.
  for (int x = 0; x < outWidth; ++x)
    s->xs[static_cast<std::size_t>(x)] = static_cast<int>((2LL * x + 1) * pic.width / (2LL * outWidth));

  // Pixel aspect 1:1 and the size; the unset pixels of the last band are left as they are.
  *out += "\x1bP0;1;0q\"1;1;";
  AppendNumber(outWidth, out);
  *out += ';';
  AppendNumber(outHeight, out);
  for (int i = 0; i < colours; ++i) {
    const std::uint32_t c = pic.palette[static_cast<std::size_t>(i)];
    *out += '#';
    AppendNumber(i, out);
    *out += ";2;";
    AppendNumber(Percent(static_cast<int>(c >> 16)), out);
    *out += ';';
    AppendNumber(Percent(static_cast<int>((c >> 8) & 0xFF)), out);
    *out += ';';
    AppendNumber(Percent(static_cast<int>(c & 0xFF)), out);
  }

  s->count.assign(static_cast<std::size_t>(colours), 0);
  s->later.assign(static_cast<std::size_t>(outWidth), 0);
  std::vector<int>& order = s->order;
  std::uint8_t* later = s->later.data();
  std::uint8_t* bits = s->bits.data();
  int* count = s->count.data();
  int* first = s->first.data();
  int* last = s->last.data();
  const int* xs = s->xs.data();
  for (int y0 = 0; y0 < outHeight; y0 += 6) {
    const int rows = std::min(6, outHeight - y0);
    for (int r = 0; r < rows; ++r) {
      const int sy = static_cast<int>((2LL * (y0 + r) + 1) * pic.height / (2LL * outHeight));
      const std::uint8_t* row = pic.index.data() + static_cast<std::size_t>(sy) * pic.width;
      // The top row of a band is the lowest bit of a sixel.
      const std::uint8_t bit = static_cast<std::uint8_t>(1 << r);
      for (int x = 0; x < outWidth; ++x) {
        const int c = row[xs[x]];
        bits[static_cast<std::size_t>(c) * outWidth + x] |= bit;
        ++count[c];
        if (x < first[c]) first[c] = x;
        if (x > last[c]) last[c] = x;
      }
    }
    // The band's commonest colour is painted first, over the band's whole width. The others
    // follow, the widest first: each where it is, and wherever that makes fewer runs also over
    // the pixels of the colours painted after it (they paint over it again), so that a colour
    // that surrounds others (the outer shade of a bar) goes over them in one run.
    order.clear();
    for (int c = 0; c < colours; ++c)
      if (last[c] >= 0) order.push_back(c);
    if (!order.empty()) {
      std::iter_swap(order.begin(), std::max_element(order.begin(), order.end(), [count](int a, int b) {
                       return count[a] < count[b];
                     }));
      std::stable_sort(order.begin() + 1, order.end(),
                       [first, last](int a, int b) { return last[a] - first[a] > last[b] - first[b]; });
    }
    // Runs from the last colour painted back to the second, because ChooseRuns needs later[] to
    // hold just the colours that follow. The first is left out, as it fills the band.
    for (std::size_t i = order.size(); i-- > 1;) {
      const int c = order[i];
      std::uint8_t* b = bits + static_cast<std::size_t>(c) * outWidth;
      ChooseRuns(b, later, first[c], last[c]);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int c = order[i];
      std::uint8_t* b = bits + static_cast<std::size_t>(c) * outWidth;
      if (i > 0) *out += '$';  // back to the band's start
      *out += '#';
      AppendNumber(c, out);
      if (i == 0) {
        // Sets every row there is: six rows give 63 + 63, '~', and two give 63 + 3, 'B'. Each
        // pixel of another colour is painted over afterwards.
        AppendRun(static_cast<char>(63 + (1 << rows) - 1), outWidth, out);
      } else {
        // '?' is 63 + 0, a sixel with no pixels, and moves on to the colour's first column.
        if (first[c] > 0) AppendRun('?', first[c], out);
        for (int x = first[c]; x <= last[c];) {
          const std::uint8_t v = b[x];
          int n = 1;
          while (x + n <= last[c] && b[x + n] == v) ++n;
          AppendRun(static_cast<char>(63 + v), n, out);
          x += n;
        }
      }
      // Puts the scratch back to empty for the next band and the next call, touching only the
      // columns in use.
      std::memset(b + first[c], 0, static_cast<std::size_t>(last[c] - first[c] + 1));
      std::memset(later + first[c], 0, static_cast<std::size_t>(last[c] - first[c] + 1));
      count[c] = 0;
      first[c] = INT_MAX;
      last[c] = -1;
    }
    // Moves down one band, so it is left out after the last.
    if (y0 + 6 < outHeight) *out += '-';
  }
  *out += "\x1b\\";
}

// ---------------------------------------------------------------- PNG

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void NoFlush(png_structp) {}

// rows: height pointers to rows of the given colour type.
bool WritePng(int width, int height, int colourType, const std::vector<png_color>& palette,
              const std::vector<const std::uint8_t*>& rows, int level, int filter, std::vector<std::uint8_t>* out) {
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero; the
  // structs are freed here and out may hold part of a file.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, NoFlush);
  png_set_compression_level(png, std::clamp(level, 1, 9));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (const std::uint8_t* row : rows) png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodeIndexedPng(const IndexedPicture& pic, int level, std::vector<std::uint8_t>* out) {
  std::vector<png_color> palette;
  for (std::uint32_t c : pic.palette)
    palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  std::vector<const std::uint8_t*> rows;
  for (int y = 0; y < pic.height; ++y) rows.push_back(pic.index.data() + static_cast<std::size_t>(y) * pic.width);
  // Indices are labels, not levels, so the difference between neighbours says little and the rows
  // go unfiltered.
  return WritePng(pic.width, pic.height, PNG_COLOR_TYPE_PALETTE, palette, rows, level, PNG_FILTER_NONE, out);
}

bool EncodeRgbPng(const std::uint8_t* rgb, int width, int height, int level, std::vector<std::uint8_t>* out) {
  std::vector<const std::uint8_t*> rows;
  for (int y = 0; y < height; ++y) rows.push_back(rgb + static_cast<std::size_t>(y) * width * 3);
  // Stores each row as its difference from the one above, so repeated rows become zeros that
  // compress well.
  return WritePng(width, height, PNG_COLOR_TYPE_RGB, {}, rows, level, PNG_FILTER_UP, out);
}

// ---------------------------------------------------------------- kitty, iTerm2

void AppendBase64(const std::uint8_t* data, std::size_t size, std::string* out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out->size();
  // Four digits for every three bytes begun: 4 bytes take (4 + 2) / 3 * 4 = 8.
  out->resize(at + (size + 2) / 3 * 4);
  char* p = out->data() + at;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
    *p++ = kDigits[v >> 18];
    *p++ = kDigits[(v >> 12) & 63];
    *p++ = kDigits[(v >> 6) & 63];
    *p++ = kDigits[v & 63];
  }
  // One byte left makes two digits and "==", two make three digits and one '='. The byte 0x4D
  // alone gives "TQ==".
  if (i < size) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0);
    *p++ = kDigits[v >> 18];
    *p++ = kDigits[(v >> 12) & 63];
    *p++ = i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

void EncodeKittyPng(const std::vector<std::uint8_t>& png, int cols, int rows, std::uint32_t id, std::string* out) {
  std::string data;
  AppendBase64(png.data(), png.size(), &data);
  // A multiple of 4, so no chunk splits a group of digits.
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < data.size() || at == 0; at += kChunk) {
    // m=1 announces another chunk. A PNG of 10000 bytes makes 13336 digits: three full chunks with
    // m=1 and one of 1048 with m=0.
    const bool more = at + kChunk < data.size();
    char control[128];
    if (at == 0) {
      // Only the first chunk carries the picture's settings: PNG data (f=100), shown on arrival
      // (a=T), no replies (q=2), the cursor left where it is (C=1), scaled to c by r cells.
      std::snprintf(control, sizeof control, "\x1b_Ga=T,f=100,i=%u,p=1,q=2,C=1,c=%d,r=%d,m=%d;", id, cols, rows,
                    more ? 1 : 0);
    } else {
      std::snprintf(control, sizeof control, "\x1b_Gq=2,m=%d;", more ? 1 : 0);
    }
    *out += control;
    out->append(data, at, std::min(kChunk, data.size() - at));
    *out += "\x1b\\";
    if (data.empty()) break;
  }
}

void EncodeItermPng(const std::vector<std::uint8_t>& png, int cols, int rows, std::string* out) {
  char control[160];
  // size counts the PNG's bytes, not the base64 digits. Plain numbers for width and height are
  // character cells, and with preserveAspectRatio=0 the picture is stretched to fill them.
  std::snprintf(control, sizeof control, "\x1b]1337;File=inline=1;size=%zu;width=%d;height=%d;preserveAspectRatio=0:",
                png.size(), cols, rows);
  *out += control;
  AppendBase64(png.data(), png.size(), out);
  *out += '\a';
}

}  // namespace host

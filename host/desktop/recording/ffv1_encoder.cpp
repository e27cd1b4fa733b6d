#include "host/desktop/recording/ffv1_encoder.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// ---------------------------------------------------------------------------------------------
// The range coder's states. A state s in 1..255 stands for a chance of s/256 that the next bit
// is 1; after a bit the state moves along the transition table. The default table is the one an
// estimate that moves 5 % of the way towards each bit seen gives, with chances kept within
// 8/256 .. 248/256; a 0 moves a state as a 1 moves its mirror 256 - s.

struct StateTables {
  std::array<std::uint8_t, 256> one{};
  std::array<std::uint8_t, 256> zero{};
};

StateTables DefaultStates() {
  StateTables t;
  constexpr std::int64_t kUnit = std::int64_t{1} << 32;  // a chance of 1, in 32.32 fixed point
  const auto factor = static_cast<std::int64_t>(0.05 * static_cast<double>(kUnit));
  constexpr int kMax = 256 - 8;
  const auto step = [&](std::int64_t p) { return p + (((kUnit - p) * factor + kUnit / 2) >> 32); };
  const auto to8 = [&](std::int64_t p) { return static_cast<int>((256 * p + kUnit / 2) >> 32); };
  // The path of a run of ones from an even chance: each state leads to the next on it (at least
  // one step up).
  std::int64_t p = kUnit / 2;
  int last = 0;
  for (int i = 0; i < 128; ++i) {
    int p8 = to8(p);
    if (p8 <= last) p8 = last + 1;
    if (last > 0 && last < 256 && p8 <= kMax) t.one[static_cast<std::size_t>(last)] = static_cast<std::uint8_t>(p8);
    p = step(p);
    last = p8;
  }
  // Every other state within range: one step of the estimate from its own chance.
  for (int s = 256 - kMax; s <= kMax; ++s) {
    if (t.one[static_cast<std::size_t>(s)]) continue;
    int p8 = to8(step((static_cast<std::int64_t>(s) * kUnit + 128) >> 8));
    p8 = std::clamp(p8, s + 1, kMax);
    t.one[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(p8);
  }
  for (int s = 1; s < 255; ++s)
    t.zero[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(256 - t.one[static_cast<std::size_t>(256 - s)]);
  return t;
}

const StateTables& States() {
  static const StateTables tables = DefaultStates();
  return tables;
}

// ---------------------------------------------------------------------------------------------
// CRC-32 of the slices and the record: polynomial 0x04C11DB7, most significant bit first, from 0,
// not inverted; stored big-endian after the data, so that the CRC of data and parity is 0.

struct CrcTable {
  std::array<std::uint32_t, 256> t{};
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
  }
};

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  static const CrcTable table;
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c = (c << 8) ^ table.t[(c >> 24) ^ p[i]];
  return c;
}

// ---------------------------------------------------------------------------------------------
// The range decoder, for the configuration record.

class RangeDecoder {
 public:
  RangeDecoder(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {
    low_ = n >= 2 ? (static_cast<std::uint32_t>(p[0]) << 8 | p[1]) : 0;
    p_ += std::min<std::size_t>(n, 2);
    if (low_ >= 0xFF00) {
      low_ = 0xFF00;
      end_ = p_;
    }
  }

  bool Bit(std::uint8_t& state) {
    const std::uint32_t r1 = (range_ * state) >> 8;
    range_ -= r1;
    bool bit;
    if (low_ < range_) {
      state = States().zero[state];
      bit = false;
    } else {
      low_ -= range_;
      range_ = r1;
      state = States().one[state];
      bit = true;
    }
    if (range_ < 0x100) {
      range_ <<= 8;
      low_ <<= 8;
      if (p_ < end_) low_ += *p_++;
      else ++overread_;
    }
    return bit;
  }

  // A symbol (zero flag, exponent in unary, mantissa, sign), with its 32 states.
  bool Symbol(std::uint8_t* state, bool isSigned, int* value) {
    if (Bit(state[0])) {
      *value = 0;
      return true;
    }
    int e = 0;
    while (Bit(state[1 + std::min(e, 9)]))
      if (++e > 31) return false;
    std::int64_t a = 1;
    for (int i = e - 1; i >= 0; --i) a = 2 * a + Bit(state[22 + std::min(i, 9)]);
    if (a > 0x7FFFFFFF) return false;
    const bool negative = isSigned && Bit(state[11 + std::min(e, 10)]);
    *value = static_cast<int>(negative ? -a : a);
    return true;
  }

  // Bytes read past the end: the encoder leaves out its last pending byte, so a little is normal.
  int overread() const { return overread_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFF00;
  int overread_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The range encoder, appending to a byte vector. Bytes whose value still depends on a carry
// (an 0xFF run after a pending byte) are counted and written once the carry is known. A plain
// value kept in the coding loop's registers; only Reserve touches the vector.

// Makes the vector hold at least `need` bytes; its new data.
[[gnu::noinline]] std::uint8_t* Grow(std::vector<std::uint8_t>* out, std::size_t need) {
  if (out->size() < need) out->resize(std::max(need, out->size() * 3 / 2));
  return out->data();
}

struct RangeEncoder {
  std::uint8_t* buf = nullptr;
  std::size_t pos = 0;
  std::uint32_t low = 0;
  std::uint32_t range = 0xFF00;
  int outstanding = 0;
  int pending = -1;

  // Room for `bits` more coded bits: each writes at most one byte, as no state is below 8/256.
  void Reserve(std::vector<std::uint8_t>* out, std::size_t bits) {
    const std::size_t need = pos + static_cast<std::size_t>(outstanding) + bits + 16;
    if (out->size() < need || !buf) buf = Grow(out, need);
  }

  // One bit at the chance its state gives, the state moved on. A state of at least 8/256 keeps
  // the range at 8 or more, so one byte out restores it.
  inline void Put(std::uint8_t& state, bool bit, const std::uint8_t* one, const std::uint8_t* zero) {
    const std::uint32_t r1 = (range * state) >> 8;
    if (!bit) {
      range -= r1;
      state = zero[state];
    } else {
      low += range - r1;
      range = r1;
      state = one[state];
    }
    if (range < 0x100) Shift();
  }

  // The symbol of `v`: zero or not, then the exponent e of |v| in unary, its e lower bits from
  // the top, and the sign; states 1..10, 22..31 and 11..21 serve those by position, the last of
  // each for every larger exponent. kSmall: |v| is at most 511 (a residual of 9 bits), so no
  // position is shared.
  template <bool kSmall = false>
  inline void Symbol(std::uint8_t* state, int v, bool isSigned, const std::uint8_t* one, const std::uint8_t* zero) {
    const auto at = [](int i, int last) { return kSmall ? i : std::min(i, last); };
    if (v == 0) {
      Put(state[0], true, one, zero);
      return;
    }
    const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    const int e = 31 - __builtin_clz(a);
    Put(state[0], false, one, zero);
    for (int i = 0; i < e; ++i) Put(state[1 + at(i, 9)], true, one, zero);
    Put(state[1 + at(e, 9)], false, one, zero);
    for (int i = e - 1; i >= 0; --i) Put(state[22 + at(i, 9)], (a >> i) & 1, one, zero);
    if (isSigned) Put(state[11 + at(e, 10)], v < 0, one, zero);
  }
  void Symbol(std::uint8_t* state, int v) { Symbol(state, v, false, States().one.data(), States().zero.data()); }

  // Ends the data: one more bit at an even chance, then the low end flushed; the byte left
  // pending is not needed by a decoder. The vector is cut to what was written.
  void Finish(std::vector<std::uint8_t>* out) {
    Reserve(out, 64);
    std::uint8_t even = 129;
    Put(even, false, States().one.data(), States().zero.data());
    range = 0xFF;
    low += 0xFF;
    Shift();
    range = 0xFF;
    Shift();
    out->resize(pos);
  }

  inline void Shift() {
    if (pending < 0) {
      pending = static_cast<int>(low >> 8);
    } else if (low <= 0xFF00) {
      buf[pos++] = static_cast<std::uint8_t>(pending);
      for (; outstanding; --outstanding) buf[pos++] = 0xFF;
      pending = static_cast<int>(low >> 8);
    } else if (low >= 0x10000) {
      buf[pos++] = static_cast<std::uint8_t>(pending + 1);
      for (; outstanding; --outstanding) buf[pos++] = 0x00;
      pending = static_cast<int>(low >> 8) - 0x100;
    } else {
      ++outstanding;
    }
    low = (low & 0xFF) << 8;
    range <<= 8;
  }
};

constexpr int kContextSize = 32;  // states of one context: one symbol's bits

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configuration record

bool ParseFfv1Config(const std::uint8_t* data, std::size_t size, Ffv1Config* config, std::string* why) {
  auto fail = [&](const std::string& reason) {
    *why = "FFV1 configuration record: " + reason;
    return false;
  };
  if (size < 5) return fail("too short");
  if (Crc32(data, size) != 0) return fail("CRC mismatch");
  RangeDecoder rc(data, size - 4);
  std::uint8_t state[kContextSize];
  std::memset(state, 128, sizeof state);
  Ffv1Config c;
  int v = 0;
  auto ur = [&](int* out) { return rc.Symbol(state, false, out); };
  if (!ur(&c.version)) return fail("bad version");
  if (c.version < 2) return fail("version " + std::to_string(c.version) + " has no record");
  if (c.version > 2 && !ur(&c.microVersion)) return fail("bad micro version");
  if (!ur(&c.coder)) return fail("bad coder");
  if (c.coder == 2) {
    // A custom state table, as differences from the default; this encoder uses the default.
    for (int i = 1; i < 256; ++i)
      if (!rc.Symbol(state, true, &v)) return fail("bad state table");
  }
  if (!ur(&c.colorspace) || !ur(&c.bitsPerSample)) return fail("bad colour space");
  c.chromaPlanes = rc.Bit(state[0]);
  if (!ur(&c.log2ChromaW) || !ur(&c.log2ChromaH)) return fail("bad subsampling");
  c.transparency = rc.Bit(state[0]);
  if (!ur(&c.hSlices) || !ur(&c.vSlices)) return fail("bad slice grid");
  ++c.hSlices;
  ++c.vSlices;
  if (c.hSlices > 64 || c.vSlices > 64) return fail("slice grid too large");
  int sets = 0;
  if (!ur(&sets) || sets < 1 || sets > 8) return fail("bad quantisation table count");
  for (int s = 0; s < sets; ++s) {
    std::array<std::array<std::int16_t, 256>, 5> tables{};
    std::int64_t product = 1;
    for (auto& table : tables) {
      // Runs of equal values over the differences 0..127, each value one more than the last;
      // the negative differences mirror them. Each table's values step by the product of the
      // counts before it, so that the five sum to one context number.
      std::uint8_t qstate[kContextSize];
      std::memset(qstate, 128, sizeof qstate);
      int i = 0, value = 0;
      for (; i < 128; ++value) {
        int len = 0;
        if (!rc.Symbol(qstate, false, &len) || len < 0 || len + 1 > 128 - i)
          return fail("bad quantisation table");
        for (int k = 0; k <= len; ++k, ++i) table[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(product * value);
      }
      for (i = 1; i < 128; ++i) table[static_cast<std::size_t>(256 - i)] = static_cast<std::int16_t>(-table[static_cast<std::size_t>(i)]);
      table[128] = static_cast<std::int16_t>(-table[127]);
      product *= 2 * value - 1;
      if (product > 32768) return fail("too many contexts");
    }
    c.quantTables.push_back(tables);
    c.contextCounts.push_back(static_cast<int>((product + 1) / 2));
  }
  for (int s = 0; s < sets; ++s) {
    const bool coded = rc.Bit(state[0]);
    c.statesCoded.push_back(coded);
    if (coded) {
      std::vector<std::uint8_t> s2(static_cast<std::size_t>(kContextSize) * kContextSize, 128);
      for (int j = 0; j < c.contextCounts[static_cast<std::size_t>(s)]; ++j)
        for (int k = 0; k < kContextSize; ++k)
          if (!rc.Symbol(s2.data() + k * kContextSize, true, &v)) return fail("bad initial states");
    }
  }
  if (c.version > 2 && (!ur(&c.errorCorrection) || !ur(&c.intra))) return fail("bad flags");
  if (rc.overread() > 2) return fail("truncated");
  *config = std::move(c);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scratch

struct Ffv1Scratch::Data {
  std::vector<std::uint8_t> states;  // planes' contexts, kContextSize each
  std::vector<std::int16_t> rows;    // 3 planes x 3 rows of samples, with a margin either side
  std::vector<int> contexts;         // a plane's row: each sample's context
  std::vector<int> residuals;        // and its residual
};

Ffv1Scratch::Ffv1Scratch() : d_(std::make_unique<Data>()) {}
Ffv1Scratch::~Ffv1Scratch() = default;

// ---------------------------------------------------------------------------------------------
// Encoder

std::unique_ptr<Ffv1Encoder> Ffv1Encoder::Create(const std::uint8_t* record, std::size_t size,
                                                 int width, int height, int tableSet, int sarNum,
                                                 int sarDen, std::string* why) {
  Ffv1Config c;
  if (!ParseFfv1Config(record, size, &c, why)) return nullptr;
  auto refuse = [&](const std::string& what) {
    *why = "FFV1 configuration record: " + what;
    return nullptr;
  };
  if (c.version != 3) return refuse("version " + std::to_string(c.version) + ", not 3");
  if (c.coder != 1) return refuse("not the range coder with default states");
  if (c.colorspace != 1 || c.bitsPerSample != 8 || !c.chromaPlanes || c.transparency)
    return refuse("not 8-bit RGB without alpha");
  if (c.errorCorrection != 1 || c.intra != 1) return refuse("not intra with slice CRCs");
  if (tableSet < 0 || tableSet >= static_cast<int>(c.quantTables.size()))
    return refuse("no quantisation table set " + std::to_string(tableSet));
  if (c.statesCoded[static_cast<std::size_t>(tableSet)]) return refuse("initial states are coded");
  if (width < 1 || height < 1 || c.hSlices > width || c.vSlices > height)
    return refuse("more slices than pixels");
  // FFmpeg states a slice's place and size as its pixels' share of the grid, rounded down; that
  // is its grid cell (one cell wide and high) unless the slices are only a pixel or two across.
  // Those sizes are left to FFmpeg.
  const auto cellOf = [](int extent, int cells, int i, int* pos, int* len) {
    const int a = static_cast<int>(static_cast<std::int64_t>(extent) * i / cells);
    const int b = static_cast<int>(static_cast<std::int64_t>(extent) * (i + 1) / cells);
    *pos = static_cast<int>((static_cast<std::int64_t>(a) + 1) * cells / extent);
    *len = static_cast<int>((static_cast<std::int64_t>(b - a) + 1) * cells / extent - 1);
  };
  for (int i = 0, pos, len; i < c.hSlices; ++i) {
    cellOf(width, c.hSlices, i, &pos, &len);
    if (pos != i || len != 0) return refuse("slices too narrow for their grid");
  }
  for (int i = 0, pos, len; i < c.vSlices; ++i) {
    cellOf(height, c.vSlices, i, &pos, &len);
    if (pos != i || len != 0) return refuse("slices too low for their grid");
  }
  if (sarNum < 0 || sarDen < 0) return refuse("negative aspect ratio");
  std::unique_ptr<Ffv1Encoder> e(new Ffv1Encoder);
  e->config_ = std::move(c);
  e->width_ = width;
  e->height_ = height;
  e->tableSet_ = tableSet;
  e->sarNum_ = sarNum;
  e->sarDen_ = sarDen;
  return e;
}

bool Ffv1Encoder::EncodeSlice(const std::uint8_t* picture, std::ptrdiff_t stride, int index,
                              Ffv1Scratch& scratch, std::vector<std::uint8_t>* out) const {
  const int hs = config_.hSlices, vs = config_.vSlices;
  const int sx = index % hs, sy = index / hs;
  // The grid divides the picture evenly, rounding down at every edge.
  const int x0 = static_cast<int>(static_cast<std::int64_t>(width_) * sx / hs);
  const int x1 = static_cast<int>(static_cast<std::int64_t>(width_) * (sx + 1) / hs);
  const int y0 = static_cast<int>(static_cast<std::int64_t>(height_) * sy / vs);
  const int y1 = static_cast<int>(static_cast<std::int64_t>(height_) * (sy + 1) / vs);
  const int w = x1 - x0, h = y1 - y0;

  const std::size_t start = out->size();
  const std::uint8_t* one = States().one.data();
  const std::uint8_t* zero = States().zero.data();
  RangeEncoder rc;
  rc.pos = start;
  rc.Reserve(out, 4096);
  // The frame header, in the first slice: a key frame.
  if (index == 0) {
    std::uint8_t key = 128;
    rc.Put(key, true, one, zero);
  }
  // The slice header: its place and size in cells of the slice grid (one cell each), each plane
  // group's table set, a progressive picture (3), and the aspect ratio.
  {
    std::uint8_t state[kContextSize];
    std::memset(state, 128, sizeof state);
    rc.Symbol(state, sx);
    rc.Symbol(state, sy);
    rc.Symbol(state, 0);
    rc.Symbol(state, 0);
    for (int plane = 0; plane < 2; ++plane) rc.Symbol(state, tableSet_);  // luma, chroma
    rc.Symbol(state, 3);
    rc.Symbol(state, sarNum_);
    rc.Symbol(state, sarDen_);
  }

  // Every context of both plane groups (G; B and R share) starts at an even chance.
  const std::size_t contexts = static_cast<std::size_t>(config_.contextCounts[static_cast<std::size_t>(tableSet_)]);
  Ffv1Scratch::Data& d = *scratch.d_;
  d.states.assign(2 * contexts * kContextSize, 128);
  const std::size_t rowLen = static_cast<std::size_t>(w) + 6;
  d.rows.assign(9 * rowLen, 0);
  d.contexts.assign(static_cast<std::size_t>(w) + 8, 0);  // a margin for the look-ahead
  d.residuals.assign(static_cast<std::size_t>(w), 0);
  const auto& q = config_.quantTables[static_cast<std::size_t>(tableSet_)];
  const std::int16_t* q0 = q[0].data();
  const std::int16_t* q1 = q[1].data();
  const std::int16_t* q2 = q[2].data();
  const std::int16_t* q3 = q[3].data();
  const std::int16_t* q4 = q[4].data();

  for (int y = 0; y < h; ++y) {
    // Rows of each plane in a ring of three: this one, the one above, the one above that.
    std::int16_t* cur[3];
    std::int16_t* top[3];
    std::int16_t* top2[3];
    for (int p = 0; p < 3; ++p) {
      std::int16_t* base = d.rows.data() + static_cast<std::size_t>(p) * 3 * rowLen + 3;
      cur[p] = base + static_cast<std::size_t>(y % 3) * rowLen;
      top[p] = base + static_cast<std::size_t>((y + 2) % 3) * rowLen;
      top2[p] = base + static_cast<std::size_t>((y + 1) % 3) * rowLen;
    }
    // The reversible colour transform: G plus a quarter of the differences, and B and R as
    // differences from G offset to be non-negative (9 bits each).
    const std::uint8_t* src = picture + static_cast<std::ptrdiff_t>(y0 + y) * stride + static_cast<std::ptrdiff_t>(x0) * 4;
    for (int x = 0; x < w; ++x, src += 4) {
      const int b = src[0] - src[1];
      const int r = src[2] - src[1];
      cur[0][x] = static_cast<std::int16_t>(src[1] + ((b + r) >> 2));
      cur[1][x] = static_cast<std::int16_t>(b + 256);
      cur[2][x] = static_cast<std::int16_t>(r + 256);
    }
    rc.Reserve(out, static_cast<std::size_t>(w) * 3 * 22);
    for (int p = 0; p < 3; ++p) {
      std::int16_t* s = cur[p];
      std::int16_t* t = top[p];
      const std::int16_t* tt = top2[p];
      // Past the left edge a row sees the first sample above; past the right edge the row above
      // repeats its last sample.
      s[-1] = t[0];
      t[w] = t[w - 1];
      std::uint8_t* states = d.states.data() + (p == 0 ? 0 : contexts * kContextSize);
      // First every sample's context and residual (no dependence on the coder), then the coder
      // through them, each context's states fetched a few samples ahead.
      for (int x = 0; x < w; ++x) {
        const int L = s[x - 1], T = t[x], LT = t[x - 1], RT = t[x + 1];
        int context = q0[(L - LT) & 0xFF] + q1[(LT - T) & 0xFF] + q2[(T - RT) & 0xFF] +
                      q3[(s[x - 2] - L) & 0xFF] + q4[(tt[x] - T) & 0xFF];
        // The median of left, top and their gradient predicts the sample.
        const int grad = L + T - LT;
        const int pred = std::max(std::min(L, T), std::min(std::max(L, T), grad));
        int diff = s[x] - pred;
        if (context < 0) {
          context = -context;
          diff = -diff;
        }
        // The residual, wrapped into 9 signed bits.
        d.contexts[static_cast<std::size_t>(x)] = context;
        d.residuals[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::uint32_t>(diff) << 23) >> 23;
      }
      const int* ctx = d.contexts.data();
      const int* res = d.residuals.data();
      constexpr int kAhead = 6;
      for (int x = 0; x < w; ++x) {
        __builtin_prefetch(states + static_cast<std::size_t>(ctx[x + kAhead]) * kContextSize, 1);
        rc.Symbol<true>(states + static_cast<std::size_t>(ctx[x]) * kContextSize, res[x], true, one, zero);
      }
    }
  }
  rc.Finish(out);

  // The footer: the slice's size (24 bits), its error status (0: none), and the CRC of it all.
  const std::size_t bytes = out->size() - start;
  if (bytes >= (std::size_t{1} << 24)) {
    out->resize(start);
    return false;
  }
  out->push_back(static_cast<std::uint8_t>(bytes >> 16));
  out->push_back(static_cast<std::uint8_t>(bytes >> 8));
  out->push_back(static_cast<std::uint8_t>(bytes));
  out->push_back(0);
  const std::uint32_t crc = Crc32(out->data() + start, out->size() - start);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(crc >> shift));
  return true;
}

std::vector<std::uint8_t> Ffv1Encoder::EncodeFrame(const std::uint8_t* picture, std::ptrdiff_t stride,
                                                   Ffv1Scratch& scratch) const {
  std::vector<std::uint8_t> packet;
  for (int i = 0; i < slices(); ++i)
    if (!EncodeSlice(picture, stride, i, scratch, &packet)) return {};
  return packet;
}

}  // namespace host

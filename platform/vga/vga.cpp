#include "platform/vga/vga.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

namespace pc {

extern const std::uint8_t kTextFont[256][16];

const char* DisplayModeName(DisplayMode m) {
  switch (m) {
    case DisplayMode::Text: return "text";
    case DisplayMode::Mode13h: return "13h";
    case DisplayMode::Planar: return "planar";
    case DisplayMode::Vesa101: return "vesa101";
  }
  return "?";
}

Vga::Vga(std::uint32_t memoryKB)
    : vram_(std::max<std::uint32_t>(memoryKB, 1024) * 1024u, 0),
      lineKeys_(static_cast<std::size_t>(kLines + 1) * kLineKeyBytes, 0),
      lineKeyBytes_(kLines, 0),
      lineStamps_(kLines),
      mirrors_(kLines, 0),
      lagging_(kLines, 0) {
  dac_.Reset();
  attr_[0x10] = 0x0C;
  RestartLines();
}

// --- CPU side -------------------------------------------------------------------------------

void Vga::CpuWriteSpan(std::uint32_t linear, const std::uint8_t* src, std::uint32_t n) {
  const std::uint32_t a = WindowOffset(linear);
  if (packed_) {
    const std::size_t size = vram_.size();
    std::size_t at = (windowBase_ + a) % size;
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, size - at);
      if (std::memcmp(&vram_[at], src, take) != 0) {
        std::memcpy(&vram_[at], src, take);
        ++changes_;
      }
      src += take, n -= static_cast<std::uint32_t>(take), at = 0;
    }
    return;
  }
  if ((seq_[4] & 0x08) && (seq_[2] & 0x0F) == 0x0F && a + n <= 0x10000) {
    // Chain-4 with every plane enabled: each aligned group of four bytes is one doubleword of
    // the four planes at plane offset A.
    std::uint8_t* const v = vram_.data();
    std::uint32_t i = 0;
    for (; i < n && ((a + i) & 3); ++i) Store(4u * ((a + i) & ~3u) + ((a + i) & 3), src[i]);
    std::uint32_t differ = 0;
    const auto group = [&](std::uint8_t* d, const std::uint8_t* from) {
      std::uint32_t was, now;
      std::memcpy(&was, d, 4);
      std::memcpy(&now, from, 4);
      differ |= was ^ now;
      std::memcpy(d, &now, 4);
    };
    for (; i + 16 <= n; i += 16) {
      std::uint8_t* const d = v + 4u * (a + i);
      group(d, src + i);
      group(d + 16, src + i + 4);
      group(d + 32, src + i + 8);
      group(d + 48, src + i + 12);
    }
    for (; i + 4 <= n; i += 4) group(v + 4u * (a + i), src + i);
    if (differ) ++changes_;
    for (; i < n; ++i) Store(4u * ((a + i) & ~3u) + ((a + i) & 3), src[i]);
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) CpuWrite(linear + i, src[i]);
}

void Vga::CpuFill(std::uint32_t linear, std::uint8_t lo, std::uint8_t hi, std::uint32_t words) {
  const std::uint32_t a = WindowOffset(linear);
  const std::uint32_t n = 2 * words;
  if (lo == hi && !packed_ && !(seq_[4] & 0x08) && (seq_[4] & 0x04) && (seq_[2] & 0x0F) == 0x0F &&
      a + n <= 0x10000) {
    // Unchained with every plane enabled: each byte fills all four planes at plane offset A.
    std::memset(&vram_[4u * a], lo, 4u * n);
    ++changes_;
    return;
  }
  std::uint8_t buf[512];
  for (std::uint32_t i = 0; i < sizeof buf; i += 2) buf[i] = lo, buf[i + 1] = hi;
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t take = std::min<std::uint32_t>(n - done, sizeof buf);
    CpuWriteSpan(linear + done, buf, take);
    done += take;
  }
}

std::uint8_t Vga::CpuRead(std::uint32_t linear) const {
  const std::uint32_t a = WindowOffset(linear);
  if (packed_) return vram_[(windowBase_ + a) % vram_.size()];
  if (seq_[4] & 0x08) return vram_[4u * ((a & ~3u) & 0xFFFF) + (a & 3)];
  if (!(seq_[4] & 0x04)) return vram_[4u * ((a & ~1u) & 0xFFFF) + (a & 1)];
  return vram_[4u * (a & 0xFFFF) + (gc_[4] & 3)];
}

void Vga::PortWrite(std::uint16_t port, std::uint8_t v, Picos now) {
  CatchUp(now);
  // The DAC keeps its own version; an index alone changes nothing on the screen.
  if (port != 0x3C4 && port != 0x3CE && port != 0x3D4 && (port < 0x3C6 || port > 0x3C9)) ++changes_;
  switch (port) {
    case 0x3C0:
      if (!attrFlipFlop_) {
        attrIndex_ = v & 0x3F;
      } else {
        const std::uint8_t i = attrIndex_ & 0x1F;
        if (i < attr_.size()) attr_[i] = v;
      }
      attrFlipFlop_ = !attrFlipFlop_;
      break;
    case 0x3C2: misc_ = v; break;
    case 0x3C4: seqIndex_ = v & 0x07; break;
    case 0x3C5: seq_[seqIndex_] = v; break;
    case 0x3C6: dac_.SetPelMask(v); break;
    case 0x3C7: dac_.ReadIndex(v); break;
    case 0x3C8: dac_.WriteIndex(v); break;
    case 0x3C9: dac_.WriteData(v); break;
    case 0x3CE: gcIndex_ = v & 0x0F; break;
    case 0x3CF:
      if (gcIndex_ < gc_.size()) gc_[gcIndex_] = v;
      break;
    case 0x3D4: crtcIndex_ = v & 0x1F; break;
    case 0x3D5:
      if (crtcIndex_ < crtc_.size()) {
        // CR11 bit 7 write-protects CR00-CR07, except the overflow's line compare bit.
        if ((crtc_[0x11] & 0x80) && crtcIndex_ <= 7) {
          if (crtcIndex_ == 7) crtc_[7] = static_cast<std::uint8_t>((crtc_[7] & ~0x10) | (v & 0x10));
        } else {
          crtc_[crtcIndex_] = v;
        }
      }
      break;
    default: break;  // feature control and unknown ports
  }
}

std::uint8_t Vga::PortRead(std::uint16_t port, Picos now) {
  CatchUp(now);
  switch (port) {
    case 0x3C0: return attrIndex_;
    case 0x3C1: return (attrIndex_ & 0x1F) < attr_.size() ? attr_[attrIndex_ & 0x1F] : 0;
    case 0x3C4: return seqIndex_;
    case 0x3C5: return seq_[seqIndex_];
    case 0x3C6: return dac_.PelMask();
    case 0x3C7: return dac_.State();
    case 0x3C8: return dac_.WriteIndexValue();
    case 0x3C9: return dac_.ReadData();
    case 0x3CC: return misc_;
    case 0x3CE: return gcIndex_;
    case 0x3CF: return gcIndex_ < gc_.size() ? gc_[gcIndex_] : 0;
    case 0x3D4: return crtcIndex_;
    case 0x3D5: return crtcIndex_ < crtc_.size() ? crtc_[crtcIndex_] : 0;
    case 0x3DA: return ReadStatus(now);
    default: return 0xFF;
  }
}

// --- BIOS side ------------------------------------------------------------------------------

void Vga::LoadRegisters(const ModeRegisters& regs, const VideoTiming& timing, Picos now) {
  CatchUp(now);
  ++changes_;
  misc_ = regs.misc;
  std::copy(regs.seq.begin(), regs.seq.end(), seq_.begin());
  crtc_ = regs.crtc;
  std::copy(regs.gc.begin(), regs.gc.end(), gc_.begin());
  attr_ = regs.attr;
  attrIndex_ = 0x20;
  attrFlipFlop_ = false;
  packed_ = regs.packed;  // before the new frame begins, which takes its kind from it
  windowBase_ = 0;
  timing_ = timing;
  epoch_ = now;
  line_ = 0;
  lineInFrame_ = 0;
  rowStart_ = 0;
  rowScan_ = 0;
  latchedStart_ = 0;
  panLatched_ = attr_[0x13];
  frameValid_ = true;
  BeginFrameBuffer();
  RestartLines();
}

void Vga::RestartBeam(Picos now) {
  ++changes_;
  epoch_ = now;
  line_ = 0;
  lineInFrame_ = 0;
  rowStart_ = latchedStart_;
  rowScan_ = 0;
  frameValid_ = true;
  BeginFrameBuffer();
  RestartLines();
}

void Vga::ClearMemory(std::uint32_t bytes, std::uint8_t value) {
  ++changes_;
  std::fill(vram_.begin(), vram_.begin() + std::min<std::size_t>(bytes, vram_.size()), value);
}

void Vga::ClearTextMemory() {
  ++changes_;
  // 32 KB of text buffer: blanks in the light grey attribute.
  for (std::uint32_t a = 0; a < 0x8000; a += 2) {
    vram_[4 * a + 0] = 0x20;
    vram_[4 * a + 1] = 0x07;
  }
}

// --- The beam -------------------------------------------------------------------------------

void Vga::RestartLines() {
  const std::uint64_t n = static_cast<std::uint64_t>(timing_.dotsPerLine) * kPicosPerSecond;
  linePicos_ = n / timing_.dotClockHz;
  lineFracStep_ = n % timing_.dotClockHz;
  lineFrac_ = 0;
  for (int i = 0; i < 2; ++i) dispPicos_[i] = (linePicos_ + i) * timing_.activeDots / timing_.dotsPerLine;
  lineEnd_ = epoch_;
  StartLine();
}

void Vga::StartLine() {
  // This line begins where the last one ended.
  lineStart_ = lineEnd_;
  const Picos length = NextLineLength(lineFrac_);
  lineEnd_ = lineStart_ + length;
  dispEnd_ = lineStart_ + DisplayLength(length);
  displayDone_ = lineInFrame_ >= timing_.displayLines;
  nextEvent_ = displayDone_ ? lineEnd_ : dispEnd_;
}

void Vga::Advance(Picos now) {
  while (now >= nextEvent_) {
    if (!displayDone_) {
      displayDone_ = true;
      EndOfDisplay();
      nextEvent_ = lineEnd_;
      continue;
    }
    if (lineInFrame_ < timing_.displayLines) {
      // The row counter: at the end of the last scan line of a character row (the line's
      // horizontal total) the offset register, as it stands now, moves the row start on.
      const std::uint8_t maxScan = crtc_[0x09] & 0x1F;
      const std::uint8_t lines = static_cast<std::uint8_t>((maxScan + 1) * ((crtc_[0x09] & 0x80) ? 2 : 1));
      if (++rowScan_ >= lines) {
        rowScan_ = 0;
        rowStart_ += 2u * crtc_[0x13];
      }
    }
    ++line_;
    if (++lineInFrame_ == timing_.totalLines) lineInFrame_ = 0;
    if (lineInFrame_ == 0) {
      rowStart_ = latchedStart_;
      rowScan_ = 0;
      frameValid_ = true;
      BeginFrameBuffer();
    } else if (lineInFrame_ == timing_.vsyncStart) {
      latchedStart_ = static_cast<std::uint16_t>((crtc_[0x0C] << 8) | crtc_[0x0D]);
    }
    // Pel panning is taken as each line begins, so a value written during a line or in the
    // blanking before it (the vertical retrace included) shows from the next line drawn.
    panLatched_ = attr_[0x13];
    StartLine();
  }
}

Picos Vga::QuietUntil(std::uint8_t mask, std::uint8_t want) const {
  // The line counters stepped ahead as Advance and StartLine step them, without their effects.
  std::uint16_t line = lineInFrame_;
  bool done = displayDone_, valid = frameValid_;
  Picos dispEnd = dispEnd_, lineEnd = lineEnd_;
  std::uint64_t frac = lineFrac_;
  const auto matches = [&](bool disabled) {
    const bool retrace = line >= timing_.vsyncStart && line < timing_.vsyncEnd;
    return ((((disabled ? 0x01 : 0x00) | (retrace ? 0x08 : 0x00)) & mask) == want);
  };
  for (int events = 0; events < 4 * timing_.totalLines; ++events) {
    if (!done) {  // display enable falls
      if (line == timing_.displayLines - 1 && valid) return dispEnd;  // the frame is handed on
      done = true;
      if (matches(true)) return dispEnd;
      continue;
    }
    const Picos start = lineEnd;  // the next line begins
    if (++line == timing_.totalLines) line = 0;
    if (line == 0) valid = true;
    const Picos length = NextLineLength(frac);
    lineEnd = start + length;
    dispEnd = start + DisplayLength(length);
    done = line >= timing_.displayLines;
    if (matches(done)) return start;
  }
  return lineEnd;
}

DisplayMode Vga::CurrentDisplayMode() const {
  if (!(gc_[6] & 0x01)) return DisplayMode::Text;
  if (packed_) return DisplayMode::Vesa101;
  return (seq_[4] & 0x08) ? DisplayMode::Mode13h : DisplayMode::Planar;
}

void Vga::BeginFrameBuffer() {
  frame_.mode = CurrentDisplayMode();
  switch (frame_.mode) {
    case DisplayMode::Text:
      frame_.width = 720, frame_.height = 400, frame_.aspectNum = 20, frame_.aspectDen = 27;
      break;
    case DisplayMode::Vesa101:
      frame_.width = 640, frame_.height = 480, frame_.aspectNum = 1, frame_.aspectDen = 1;
      break;
    default:
      frame_.width = 320, frame_.height = 400, frame_.aspectNum = 5, frame_.aspectDen = 3;
      break;
  }
  const std::size_t bytes = static_cast<std::size_t>(frame_.width) * frame_.height * 3;
  frame_.drawn = render_;
  // The rows keep the last frame's pixels: each line is drawn over them as the beam reaches it.
  if (frame_.rgb.size() != bytes || frame_.width != keyedWidth_) {
    frame_.rgb.assign(bytes, 0);
    std::fill(lineKeyBytes_.begin(), lineKeyBytes_.end(), 0);
    std::fill(mirrors_.begin(), mirrors_.end(), 0);
    keyedWidth_ = frame_.width;
    changedWhole_ = true;
  }
}

Vga::PlaneAddressing Vga::Addressing() const {
  if (crtc_[0x14] & 0x40) return {PlaneAddressing::kDoubleword, 0};
  if (crtc_[0x17] & 0x40) return {PlaneAddressing::kByte, 0};
  return {PlaneAddressing::kWord, (crtc_[0x17] & 0x20) ? 15 : 13};
}

void Vga::EndOfDisplay() {
  const int y = lineInFrame_;
  if (frameValid_ && render_ && y < frame_.height) DrawLine(y);
  if (!render_) frame_.drawn = false;
  if (y == timing_.displayLines - 1 && frameValid_) {
    frame_.number = frameNumber_++;
    frame_.time = dispEnd_;
    frame_.duration = timing_.FramePicos();
    const bool whole = !framesHandedOn_ || changedWhole_;
    frame_.unchanged = !whole && changedBottom_ == 0;  // no row changed since the last frame
    if (whole) {
      frame_.changedTop = frame_.changedLeft = 0;
      frame_.changedBottom = frame_.height, frame_.changedRight = frame_.width;
    } else if (frame_.unchanged) {
      frame_.changedTop = frame_.changedBottom = frame_.changedLeft = frame_.changedRight = 0;
    } else {
      frame_.changedTop = changedTop_, frame_.changedBottom = std::min(changedBottom_, frame_.height);
      frame_.changedLeft = changedLeft_, frame_.changedRight = std::min(changedRight_, frame_.width);
    }
    changedTop_ = kLines, changedBottom_ = 0, changedLeft_ = 1 << 16, changedRight_ = 0;
    changedWhole_ = false;
    framesHandedOn_ = true;
    if (onFrame_) onFrame_(frame_);
  }
}

// Every scan line is drawn from a key: the line's own inputs gathered from video memory and the
// registers (the pixel values, the panning, the text cells with their colours and the cursor,
// the DAC's version). The pixels are a function of the key alone, so a line whose key is the one
// that drew the pixels already in its row needs no work, and a line whose key is the row above's
// (the second scan line of a double-scanned row) is a copy of it.
namespace {

enum LineKind : std::uint8_t { kOverscan = 1, kGraphics, kPacked, kText };
constexpr std::size_t kKeyHead = 16;  // kind, parameters, the DAC's version at bytes 8..15

// n pixel values to 3-byte colours through the DAC's little-endian table: 8 pixels are 24 bytes
// in three 8-byte stores.
// Eight pixels as three words: each pixel byte loaded on its own (no shifts to take it out of a
// word), the PEL mask applied by `pixel`.
template <class Pixel>
inline int ToRgb24x8(const std::uint8_t* px, int n, const std::uint32_t* le, Pixel pixel, std::uint8_t* out) {
  int x = 0;
  for (; x + 8 <= n; x += 8, out += 24) {
    const std::uint64_t c0 = le[pixel(px[x])], c1 = le[pixel(px[x + 1])], c2 = le[pixel(px[x + 2])];
    const std::uint64_t c3 = le[pixel(px[x + 3])], c4 = le[pixel(px[x + 4])], c5 = le[pixel(px[x + 5])];
    const std::uint64_t c6 = le[pixel(px[x + 6])], c7 = le[pixel(px[x + 7])];
    const std::uint64_t q0 = c0 | (c1 << 24) | (c2 << 48);
    const std::uint64_t q1 = (c2 >> 16) | (c3 << 8) | (c4 << 32) | (c5 << 56);
    const std::uint64_t q2 = (c5 >> 8) | (c6 << 16) | (c7 << 40);
    std::memcpy(out, &q0, 8);
    std::memcpy(out + 8, &q1, 8);
    std::memcpy(out + 16, &q2, 8);
  }
  return x;
}

inline void ToRgb24(const std::uint8_t* px, int n, const std::uint32_t* le, std::uint8_t mask, std::uint8_t* out) {
  // The PEL mask is almost always all ones: then the pixel byte is the index as it is.
  const int x8 = mask == 0xFF ? ToRgb24x8(px, n, le, [](std::uint8_t p) { return p; }, out)
                              : ToRgb24x8(px, n, le, [mask](std::uint8_t p) { return p & mask; }, out);
  int x = x8;
  out += 3 * x8;
  for (; x < n; ++x, out += 3) {
    const std::uint32_t c = le[px[x] & mask];
    out[0] = static_cast<std::uint8_t>(c);
    out[1] = static_cast<std::uint8_t>(c >> 8);
    out[2] = static_cast<std::uint8_t>(c >> 16);
  }
}

inline void Fill24(std::uint8_t* out, int n, std::uint32_t le) {
  for (int x = 0; x < n; ++x, out += 3) {
    out[0] = static_cast<std::uint8_t>(le);
    out[1] = static_cast<std::uint8_t>(le >> 8);
    out[2] = static_cast<std::uint8_t>(le >> 16);
  }
}

// For each glyph byte, its eight dots as a mask of 24 bytes (three words in memory order), all
// ones where a dot is lit.
constexpr std::array<std::array<std::uint64_t, 3>, 256> DotMasks() {
  std::array<std::array<std::uint64_t, 3>, 256> m{};
  for (int bits = 0; bits < 256; ++bits)
    for (int b = 0; b < 8; ++b)
      if (bits & (0x80 >> b))
        for (int k = 3 * b; k < 3 * b + 3; ++k) m[bits][k / 8] |= std::uint64_t{0xFF} << (8 * (k % 8));
  return m;
}
constexpr auto kDotMasks = DotMasks();

// The cells of one text line's key: the eight dots of a cell's glyph row as three word stores,
// each bit of the mask taking the foreground or the background; the ninth dot three bytes, so a
// cell drawn alone leaves its neighbours as they are. The line's parameters are taken once.
class TextCells {
 public:
  TextCells(const Dac& dac, const std::uint8_t* key)
      : dots_(dac.Rgb24x8Table()),
        cells_(key + kKeyHead),
        pelMask_(dac.PelMask()),
        nineDots_(key[1] & 1),
        lineGraphics_(key[1] & 2),
        glyphRow_(key[2]),
        cursorCol_(key[4]) {}
  void Draw(int c, std::uint8_t* out) const {
    const std::uint8_t* px = cells_ + 3 * c;
    const std::uint8_t ch = px[0];
    const std::uint64_t* fg = dots_[px[1] & pelMask_].data();
    const std::uint64_t* bg = dots_[px[2] & pelMask_].data();
    const std::uint8_t bits = c == cursorCol_ ? 0xFF : kTextFont[ch][glyphRow_];
    const auto& mask = kDotMasks[bits];
    std::uint8_t* o = out + 3 * c * (nineDots_ ? 9 : 8);
    const std::uint64_t w0 = bg[0] ^ ((fg[0] ^ bg[0]) & mask[0]);
    const std::uint64_t w1 = bg[1] ^ ((fg[1] ^ bg[1]) & mask[1]);
    const std::uint64_t w2 = bg[2] ^ ((fg[2] ^ bg[2]) & mask[2]);
    std::memcpy(o, &w0, 8);
    std::memcpy(o + 8, &w1, 8);
    std::memcpy(o + 16, &w2, 8);
    if (nineDots_) {
      // The ninth dot repeats the eighth for the line-drawing characters C0h..DFh.
      const bool ninth = lineGraphics_ && ch >= 0xC0 && ch <= 0xDF && (bits & 0x01);
      std::memcpy(o + 24, ninth ? fg : bg, 3);
    }
  }

 private:
  const std::array<std::uint64_t, 3>* dots_;
  const std::uint8_t* cells_;
  std::uint8_t pelMask_;
  bool nineDots_, lineGraphics_;
  int glyphRow_, cursorCol_;
};

// Draws over a row only the pixels whose key bytes differ from old's, the key that drew the
// row; both keys have the same head (kind, parameters, DAC version) and length n. Returns the
// 8-byte steps of the key after the head that differ (bit i: bytes 8i..8i+7; all bits when
// there are more than 64).
std::uint64_t RenderChanges(const Dac& dac, const std::uint8_t* old, const std::uint8_t* key, std::size_t n,
                            std::uint8_t* out) {
  const std::uint8_t* a = old + kKeyHead;
  const std::uint8_t* b = key + kKeyHead;
  const std::size_t len = n - kKeyHead;
  std::uint64_t steps = 0;
  if (key[0] == kText) {
    // 8 key bytes at a time; a cell (3 bytes) whose bytes differ is drawn once.
    const TextCells cells(dac, key);
    int last = -1;
    for (std::size_t i = 0; i < len; i += 8) {
      std::uint64_t d = 0;
      if (i + 8 <= len) {
        std::uint64_t u, v;
        std::memcpy(&u, a + i, 8);
        std::memcpy(&v, b + i, 8);
        d = u ^ v;
      } else {
        for (std::size_t k = i; k < len; ++k) d |= static_cast<std::uint64_t>(a[k] ^ b[k]) << (8 * (k - i));
      }
      if (d != 0) steps |= std::uint64_t{1} << (i / 8);
      for (; d != 0; d &= d - 1) {
        const int c = static_cast<int>((i + static_cast<std::size_t>(std::countr_zero(d) / 8)) / 3);
        if (c != last) cells.Draw(c, out), last = c;
      }
    }
    return steps;
  }
  // Graphics: pixel x shows byte x + pan; packed: byte x.
  const int width = key[0] == kGraphics ? 320 : 640;
  const int pan = key[0] == kGraphics ? key[1] : 0;
  for (std::size_t i = 0; i < len; i += 8) {
    const std::size_t m = std::min<std::size_t>(8, len - i);
    if (m == 8) {
      std::uint64_t u, v;
      std::memcpy(&u, a + i, 8);
      std::memcpy(&v, b + i, 8);
      if (u == v) continue;
    } else if (std::memcmp(a + i, b + i, m) == 0) {
      continue;
    }
    steps |= i / 8 < 64 ? std::uint64_t{1} << (i / 8) : ~std::uint64_t{0};
    const int x0 = std::max(static_cast<int>(i) - pan, 0);
    const int x1 = std::min(static_cast<int>(i + m) - pan, width);
    if (x1 > x0) ToRgb24(b + pan + x0, x1 - x0, dac.Rgb24Table(), dac.PelMask(), out + 3 * x0);
  }
  return len > 8 * 64 && steps != 0 ? ~std::uint64_t{0} : steps;
}

// Whether two keys have the same head (two words, without a call).
inline bool SameHead(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// A line of `width` pixels from its saved key of n bytes: a copy of the row above when `above`
// (the key of the line above, or null) is the same (a plain screen), else each pixel drawn.
inline void DrawWholeLine(const std::uint8_t* saved, const std::uint8_t* above, std::size_t n,
                          const std::uint8_t* px, int width, const Dac& dac, std::uint8_t* out) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  if (above != nullptr && std::memcmp(above, saved, n) == 0) {
    std::memcpy(out, out - rowBytes, rowBytes);
  } else {
    ToRgb24(px, width, dac.Rgb24Table(), dac.PelMask(), out);
  }
}

// A hint that memory will be read soon.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// A few bytes, word by word: the short runs of a partly changed row, not worth a call.
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t len) {
  std::size_t k = 0;
  for (; k + 8 <= len; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + k, 8);
    std::memcpy(to + k, &w, 8);
  }
  for (; k < len; ++k) to[k] = from[k];
}

// For a 256-colour key whose 8-byte steps of pixel bytes in `changed` (bit i: bytes 8i..8i+7)
// changed: each run of changed steps as the pixels x0..x1-1 that show them (pixel x shows byte
// x + pan), to draw(x0, x1).
template <class Draw>
void ForChangedPixels(std::uint64_t changed, int pan, Draw&& draw) {
  while (changed != 0) {
    const int i = std::countr_zero(changed);
    const int j = i + std::countr_one(changed >> i);
    changed &= j >= 64 ? 0 : ~std::uint64_t{0} << j;
    const int x0 = std::max(8 * i - pan, 0);
    const int x1 = std::min(8 * j - pan, 320);
    if (x1 > x0) draw(x0, x1);
  }
}

// Whether eight pixel bytes hold a value in lo..lo+span (span below 128): each byte less lo
// (no borrow between bytes), then tested for one below span + 1.
class ValuesIn {
 public:
  ValuesIn(std::uint8_t lo, std::uint8_t span)
      : los_(kOnes * lo), below_(kOnes * (span + 1u)), past_(kOnes * static_cast<std::uint8_t>(lo + span + 1)) {}
  std::uint64_t Any(std::uint64_t w) const {
    const std::uint64_t d = ((w | kHigh) - (los_ & ~kHigh)) ^ ((w ^ ~los_) & kHigh);
    return static_cast<std::uint64_t>(((d - below_) & ~d & kHigh) != 0);
  }
  // The 8-byte steps of n bytes (bit i: bytes 8i..8i+7) that hold one.
  std::uint64_t Steps(const std::uint8_t* px, std::size_t n) const {
    std::uint64_t steps = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, px + i, 8);
      steps |= Any(w) << (i / 8);
    }
    if (i < n) {
      std::uint64_t w = past_;  // the bytes past the end read as the first value above the range
      std::memcpy(&w, px + i, n - i);
      steps |= Any(w) << (i / 8);
    }
    return steps;
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t los_, below_, past_;
};

// A row without wrap has its 4-byte groups a constant stride apart (16, 8 or 4 bytes for
// doubleword, word and byte addressing): `run` gets it as a compile-time constant.
template <class Run>
inline void WithGroupStride(std::uint32_t step, Run&& run) {
  if (step == 4) {
    run(std::integral_constant<std::size_t, 16>{});
  } else if (step == 2) {
    run(std::integral_constant<std::size_t, 8>{});
  } else {
    run(std::integral_constant<std::size_t, 4>{});
  }
}

}  // namespace

// The groups of four plane bytes a 256-colour line fetches from the row start on, one a
// character clock, each to sink(c, group).
template <class Sink>
void Vga::GraphicsGroups(Sink&& sink) const {
  const PlaneAddressing addr = Addressing();
  const std::uint8_t* const v = vram_.data();
  std::uint32_t off0, step;
  if (addr.Linear(rowStart_, kGraphicsGroups, off0, step)) {
    // No wrap in the row: plane offsets a step apart (a constant for the compiler).
    const std::uint8_t* p = v + 4u * off0;
    const auto run = [&](auto stride) {
      for (std::uint32_t c = 0; c < kGraphicsGroups; ++c) sink(c, p + decltype(stride)::value * c);
    };
    WithGroupStride(step, run);
  } else {
    for (std::uint32_t c = 0; c < kGraphicsGroups; ++c) sink(c, v + 4u * addr(rowStart_ + c));
  }
}

// A 256-colour line whose row holds a line of the same head: the new groups are stored over the
// row's key as they are fetched, and only the pixels of the 8-byte steps of the key that changed
// are drawn (all of them when the colours changed; `above`, when not null, is the 256-colour key
// of the line above, shown in the row above). Returns the 8-byte steps of the key after the
// head that changed; nullopt (nothing done) when the kind or the panning differs.
std::optional<std::uint64_t> Vga::UpdateGraphicsLine(std::uint8_t* saved, const std::uint8_t* above,
                                                      std::uint8_t* out) const {
  // The head as LineKey writes it: kind, panning, zeros, the DAC's version (little-endian words).
  const int pan = (panLatched_ & 0x07) >> 1;
  std::uint64_t head, version;
  std::memcpy(&head, saved, 8);
  std::memcpy(&version, saved + 8, 8);
  if (head != (kGraphics | static_cast<std::uint64_t>(pan) << 8)) return std::nullopt;
  std::uint8_t* const px = saved + kKeyHead;
  // Colours changed since the row was drawn: the pixels showing the entries in a range that
  // changed are drawn again with those whose bytes changed.
  bool recolour = false;
  ValuesIn colours(0, 0);
  if (version != dac_.Version()) {
    const Dac::Changed entries = dac_.ChangedSince(version);
    version = dac_.Version();
    std::memcpy(saved + 8, &version, 8);
    recolour = entries.lo <= entries.hi;
    colours = ValuesIn(static_cast<std::uint8_t>(entries.lo), static_cast<std::uint8_t>(entries.hi - entries.lo));
    if (entries.all || entries.hi - entries.lo >= 128 || dac_.PelMask() != 0xFF) {
      // Many of them, or any: every pixel is drawn anew, so the groups are stored over the key
      // as they are fetched, without comparing them, and the line drawn from it.
      GraphicsGroups([&](std::uint32_t c, const std::uint8_t* g) { std::memcpy(px + 4 * c, g, 4); });
      DrawWholeLine(saved, above, kKeyHead + 4 * kGraphicsGroups, px + pan, 320, dac_, out);
      return ~std::uint64_t{0};
    }
  }
  // The key two rows down (the next 256-colour row of a double scan) on its way to the cache.
  if (saved + 3 * kLineKeyBytes <= lineKeys_.data() + lineKeys_.size())
    for (std::size_t k = 0; k < kKeyHead + 4 * kGraphicsGroups; k += 64) Prefetch(saved + 2 * kLineKeyBytes + k);
  std::uint64_t changed = 0;  // bit i: key bytes 8i..8i+7 of the pixels
  const PlaneAddressing addr = Addressing();
  const std::uint8_t* const v = vram_.data();
  std::uint32_t off0, step;
  const auto group = [](const std::uint8_t* p) {
    std::uint32_t g;
    std::memcpy(&g, p, 4);
    return static_cast<std::uint64_t>(g);
  };
  if (addr.Linear(rowStart_, kGraphicsGroups, off0, step)) {
    // Two groups make an 8-byte step, two steps a pass; the last group is a step of its own.
    const std::uint8_t* p = v + 4u * off0;
    // With colours changed in a range, the steps showing one of them are tested as they pass.
    const auto run = [&](auto constant, auto withColours) {
      constexpr std::size_t stride = decltype(constant)::value;
      for (std::uint32_t i = 0; i < kGraphicsGroups / 2; i += 2, p += 4 * stride) {
        Prefetch(p + 8 * stride);
        const std::uint64_t n0 = group(p) | group(p + stride) << 32;
        const std::uint64_t n1 = group(p + 2 * stride) | group(p + 3 * stride) << 32;
        std::uint64_t w0, w1;
        std::memcpy(&w0, px + 8 * i, 8);
        std::memcpy(&w1, px + 8 * i + 8, 8);
        std::memcpy(px + 8 * i, &n0, 8);
        std::memcpy(px + 8 * i + 8, &n1, 8);
        if constexpr (decltype(withColours)::value) {
          changed |= (static_cast<std::uint64_t>(n0 != w0) | colours.Any(n0) |
                      (static_cast<std::uint64_t>(n1 != w1) | colours.Any(n1)) << 1) << i;
        } else if ((n0 ^ w0) | (n1 ^ w1)) {
          changed |= (static_cast<std::uint64_t>(n0 != w0) | static_cast<std::uint64_t>(n1 != w1) << 1) << i;
        }
      }
    };
    if (recolour) {
      WithGroupStride(step, [&](auto constant) { run(constant, std::true_type{}); });
    } else {
      WithGroupStride(step, [&](auto constant) { run(constant, std::false_type{}); });
    }
    std::uint32_t tail, was;
    std::memcpy(&tail, p, 4);
    std::memcpy(&was, px + 4 * (kGraphicsGroups - 1), 4);
    changed |= static_cast<std::uint64_t>(tail != was) << (kGraphicsGroups / 2);
    std::memcpy(px + 4 * (kGraphicsGroups - 1), &tail, 4);
    if (recolour) changed |= colours.Steps(px + 4 * (kGraphicsGroups - 1), 4) << (kGraphicsGroups / 2);
  } else {
    for (std::uint32_t c = 0; c < kGraphicsGroups; ++c) {
      std::uint32_t now, was;
      std::memcpy(&now, v + 4u * addr(rowStart_ + c), 4);
      std::memcpy(&was, px + 4 * c, 4);
      changed |= static_cast<std::uint64_t>(now != was) << (c >> 1);
      std::memcpy(px + 4 * c, &now, 4);
    }
    if (recolour) changed |= colours.Steps(px, 4 * kGraphicsGroups);
  }
  ForChangedPixels(changed, pan, [&](int x0, int x1) {
    ToRgb24(px + pan + x0, x1 - x0, dac_.Rgb24Table(), dac_.PelMask(), out + 3 * x0);
  });
  return changed;
}

std::uint32_t Vga::PackedLineBase(int y) const {
  const std::uint32_t start = static_cast<std::uint32_t>(latchedStart_) * 4u;
  return (start + static_cast<std::uint32_t>(y) * 640u) % vram_.size();
}

// The same for a packed-pixel line (VBE 101h) that does not wrap around video memory: the 80
// words of the line compared with the row's key where they lie, the changed ones stored and
// drawn (all of them, or the line above when it is the same, when the colours changed). Returns
// the changed steps as UpdateGraphicsLine does (all of them for any change).
std::optional<std::uint64_t> Vga::UpdatePackedLine(int y, std::uint8_t* saved, const std::uint8_t* above,
                                                    std::uint8_t* out) const {
  std::uint64_t head, version;
  std::memcpy(&head, saved, 8);
  std::memcpy(&version, saved + 8, 8);
  const std::uint32_t base = PackedLineBase(y);
  if (head != kPacked || base + 640 > vram_.size()) return std::nullopt;
  const std::uint8_t* const v = vram_.data() + base;
  std::uint8_t* const px = saved + kKeyHead;
  if (version != dac_.Version()) {
    // Colours changed: the line taken over as it is and drawn whole, or copied from the line above.
    version = dac_.Version();
    std::memcpy(saved + 8, &version, 8);
    std::memcpy(px, v, 640);
    DrawWholeLine(saved, above, kKeyHead + 640, px, 640, dac_, out);
    return ~std::uint64_t{0};
  }
  if (std::memcmp(v, px, 640) == 0) return 0;
  bool changed = false;
  for (int x = 0; x < 640; x += 8) {
    std::uint64_t now, was;
    std::memcpy(&now, v + x, 8);
    std::memcpy(&was, px + x, 8);
    if (now == was) continue;
    std::memcpy(px + x, &now, 8);
    ToRgb24(px + x, 8, dac_.Rgb24Table(), dac_.PelMask(), out + 3 * x);
    changed = true;
  }
  return changed ? ~std::uint64_t{0} : 0;
}

int Vga::TextLineHead(std::uint8_t* key) const {
  std::memset(key, 0, kKeyHead);
  const std::uint64_t version = dac_.Version();
  std::memcpy(key + 8, &version, 8);
  key[0] = kText;
  const bool nineDots = !(seq_[1] & 0x01);
  key[1] = static_cast<std::uint8_t>((nineDots ? 1 : 0) | ((attr_[0x10] & 0x04) ? 2 : 0));
  const int glyphRow = rowScan_ & 0x0F;
  key[2] = static_cast<std::uint8_t>(glyphRow);
  const int cols = std::min(crtc_[0x01] + 1, 80);
  key[3] = static_cast<std::uint8_t>(cols);
  key[4] = 0xFF;  // no cursor on this line
  const bool cursorOn = ((frameNumber_ / 8) & 1) == 0;  // cursor blink: 16 frames a cycle
  const std::uint32_t cursorAddr = (static_cast<std::uint32_t>(crtc_[0x0E]) << 8) | crtc_[0x0F];
  const bool cursorShown = !(crtc_[0x0A] & 0x20) && cursorOn && glyphRow >= (crtc_[0x0A] & 0x1F) &&
                           glyphRow <= (crtc_[0x0B] & 0x1F);
  // The cursor shows in the cell whose 16-bit address is the cursor location.
  const std::uint32_t c = (cursorAddr - rowStart_) & 0xFFFF;
  if (cursorShown && c < static_cast<std::uint32_t>(cols)) key[4] = static_cast<std::uint8_t>(c);
  return cols;
}

std::size_t Vga::LineKey(int y, std::uint8_t* key) const {
  std::memset(key, 0, kKeyHead);
  const std::uint64_t version = dac_.Version();
  std::memcpy(key + 8, &version, 8);
  // With bit 5 of the attribute index clear the screen shows the overscan colour.
  if (!(attrIndex_ & 0x20)) {
    key[0] = kOverscan;
    key[1] = attr_[0x11];
    return kKeyHead;
  }
  std::uint8_t* px = key + kKeyHead;
  switch (frame_.mode) {
    case DisplayMode::Text: {
      const int cols = TextLineHead(key);
      const bool blinkEnabled = attr_[0x10] & 0x08;
      const bool blinkOn = (frameNumber_ / 16) & 1;  // character blink: 32 frames a cycle
      const std::uint8_t select = static_cast<std::uint8_t>((attr_[0x14] & 0x0C) << 4);
      std::uint8_t palette[16];
      for (int i = 0; i < 16; ++i) palette[i] = static_cast<std::uint8_t>((attr_[i] & 0x3F) | select);
      // Each cell: the character at plane 0, its attribute at plane 1.
      const std::uint8_t* const v = vram_.data();
      const auto cell = [&](int c, std::uint32_t off) {
        const std::uint8_t ch = v[4u * off];
        const std::uint8_t at = v[4u * off + 1];
        std::uint8_t fg = at & 0x0F;
        std::uint8_t bg = (at >> 4) & 0x0F;
        if (blinkEnabled) {
          bg &= 0x07;
          if ((at & 0x80) && blinkOn) fg = bg;
        }
        px[3 * c] = ch;
        px[3 * c + 1] = palette[fg];
        px[3 * c + 2] = palette[bg];
      };
      const PlaneAddressing addr = Addressing();
      std::uint32_t off0, step;
      if (addr.Linear(rowStart_, cols, off0, step)) {
        for (int c = 0; c < cols; ++c) cell(c, off0 + step * static_cast<std::uint32_t>(c));
      } else {
        for (int c = 0; c < cols; ++c) cell(c, addr(rowStart_ + static_cast<std::uint32_t>(c)));
      }
      return kKeyHead + 3u * static_cast<std::size_t>(cols);
    }
    case DisplayMode::Vesa101: {
      // VBE 101h: 640 bytes a line, linear from the display start.
      key[0] = kPacked;
      const std::uint32_t base = PackedLineBase(y);
      if (base + 640 <= vram_.size()) {
        std::memcpy(px, &vram_[base], 640);
      } else {
        for (std::uint32_t x = 0; x < 640; ++x) px[x] = vram_[(base + x) % vram_.size()];
      }
      return kKeyHead + 640;
    }
    default: {
      // 256-colour: every character clock fetches one byte of each plane at one plane offset, four
      // pixels, plane 0 leftmost. Pel panning 0/2/4/6 shifts by 0..3 pixels.
      key[0] = kGraphics;
      key[1] = static_cast<std::uint8_t>((panLatched_ & 0x07) >> 1);
      GraphicsGroups([&](std::uint32_t c, const std::uint8_t* group) { std::memcpy(px + 4 * c, group, 4); });
      return kKeyHead + 4 * kGraphicsGroups;
    }
  }
}

void Vga::RenderLine(const std::uint8_t* key, std::uint8_t* out) const {
  const std::uint32_t* le = dac_.Rgb24Table();
  const std::uint8_t mask = dac_.PelMask();
  const std::uint8_t* px = key + kKeyHead;
  switch (key[0]) {
    case kOverscan: Fill24(out, frame_.width, dac_.Rgb24(key[1])); break;
    case kGraphics: ToRgb24(px + key[1], 320, le, mask, out); break;
    case kPacked: ToRgb24(px, 640, le, mask, out); break;
    case kText: {
      const int cols = key[3], cellWidth = (key[1] & 1) ? 9 : 8;
      const TextCells cells(dac_, key);
      for (int c = 0; c < cols; ++c) cells.Draw(c, out);
      // Dots right of the last cell stay black.
      const std::size_t drawn = 3u * static_cast<std::size_t>(cols * cellWidth);
      std::memset(out + drawn, 0, 3u * static_cast<std::size_t>(frame_.width) - drawn);
      break;
    }
  }
}

void Vga::DrawLine(int y) {
  const std::uint64_t blink = frame_.mode == DisplayMode::Text ? (frameNumber_ / 8) & 3 : 0;
  const LineStamp stamp{changes_, dac_.Version(),
                        rowStart_ | std::uint64_t{latchedStart_} << 32 | std::uint64_t{panLatched_} << 48 |
                            std::uint64_t{rowScan_} << 56,
                        static_cast<std::uint64_t>(frame_.mode) | blink << 8};
  if (!redrawAll_ && lineKeyBytes_[y] != 0 && lineStamps_[y] == stamp) return;  // nothing it reads has changed
  DrawChangedLine(y, stamp);
}

void Vga::DrawChangedLine(int y, const LineStamp& stamp) {
  const std::size_t rowBytes = static_cast<std::size_t>(frame_.width) * 3;
  std::uint8_t* out = frame_.rgb.data() + static_cast<std::size_t>(y) * rowBytes;
  std::uint8_t* const key = lineKeys_.data() + static_cast<std::size_t>(kLines) * kLineKeyBytes;  // scratch
  const bool keep = !redrawAll_;
  std::uint8_t* const saved = lineKeys_.data() + static_cast<std::size_t>(y) * kLineKeyBytes;
  const std::uint8_t* const above = y > 0 ? saved - kLineKeyBytes : nullptr;
  // The line above was keyed in the same character row with nothing changed since: a graphics
  // line's key is the one above (the second scan line of a double-scanned row), a text line's
  // cells are the ones above.
  const bool sameRow = keep && y > 0 && lineKeyBytes_[y - 1] != 0 && frame_.mode != DisplayMode::Vesa101 &&
                       lineStamps_[y - 1].SameRow(stamp);
  lineStamps_[y] = stamp;
  // Where this line is drawn from the one above, the row mirrors it afterwards.
  const bool mirrored = mirrors_[y] != 0;
  const std::uint64_t lagging = lagging_[y];
  mirrors_[y] = sameRow, lagging_[y] = 0;
  constexpr std::size_t kGraphicsKey = kKeyHead + 4 * kGraphicsGroups;
  std::size_t n;
  if (sameRow && (frame_.mode != DisplayMode::Text || above[0] != kText)) {
    n = lineKeyBytes_[y - 1];
    if (mirrored && lineKeyBytes_[y] == n &&
        (n == kGraphicsKey ? std::memcmp(saved, above, 8) == 0 : SameHead(saved, above))) {
      // A copy of the row above but for the steps that the row above changed since. A 256-colour
      // row above may have been drawn at a later DAC version since: its other steps kept their
      // colours, so this row takes that version too.
      if (n == kGraphicsKey) std::memcpy(saved + 8, above + 8, 8);
      if (lagging == 0) return;  // the row shows it already
      if (n == kGraphicsKey) {
        ForChangedPixels(lagging, above[1], [&](int x0, int x1) {
          CopyBytes(out + 3 * x0, out - rowBytes + 3 * x0, 3 * static_cast<std::size_t>(x1 - x0));
        });
        for (std::uint64_t m = lagging; m != 0; m &= m - 1) {
          const std::size_t at = kKeyHead + 8 * static_cast<std::size_t>(std::countr_zero(m));
          CopyBytes(saved + at, above + at, std::min<std::size_t>(8, n - at));
        }
        RowChanged(y, lagging);
        return;
      }
    }
    if (lineKeyBytes_[y] == n && std::memcmp(saved, above, n) == 0) return;  // the row shows it already
    std::memcpy(out, out - rowBytes, rowBytes);
    std::memcpy(saved, above, n);
    lineKeyBytes_[y] = static_cast<std::uint16_t>(n);
    RowChanged(y, ~std::uint64_t{0});
    return;
  }
  if (keep && lineKeyBytes_[y] == kGraphicsKey && (attrIndex_ & 0x20) &&
      (frame_.mode == DisplayMode::Mode13h || frame_.mode == DisplayMode::Planar)) {
    const bool aboveGraphics = y > 0 && lineKeyBytes_[y - 1] == kGraphicsKey;
    if (const std::optional<std::uint64_t> steps = UpdateGraphicsLine(saved, aboveGraphics ? above : nullptr, out)) {
      if (*steps != 0) RowChanged(y, *steps);
      return;
    }
  }
  if (keep && lineKeyBytes_[y] == kKeyHead + 640 && (attrIndex_ & 0x20) && frame_.mode == DisplayMode::Vesa101) {
    const bool abovePacked = y > 0 && lineKeyBytes_[y - 1] == kKeyHead + 640;
    if (const std::optional<std::uint64_t> steps = UpdatePackedLine(y, saved, abovePacked ? above : nullptr, out)) {
      if (*steps != 0) RowChanged(y, *steps);
      return;
    }
  }
  if (sameRow) {
    // A text line: its cells are the line above's.
    const int cols = TextLineHead(key);
    n = kKeyHead + 3u * static_cast<std::size_t>(cols);
    if (lineKeyBytes_[y] == n && SameHead(key, saved)) {
      // The same head: the cells that differ from the line above's are taken over and drawn,
      // from the steps the line above changed since when the row mirrors it.
      if (!mirrored && std::memcmp(saved + kKeyHead, above + kKeyHead, n - kKeyHead) == 0) return;  // shown already
      const std::uint64_t steps = TakeTextCells(saved, above, n, mirrored ? lagging : ~std::uint64_t{0}, out);
      if (steps != 0) RowChanged(y, steps);
      return;
    }
    std::memcpy(key + kKeyHead, above + kKeyHead, n - kKeyHead);
  } else {
    n = LineKey(y, key);
  }
  if (keep && lineKeyBytes_[y] == n && std::memcmp(saved, key, n) == 0) return;  // the row shows it already
  std::uint64_t steps = ~std::uint64_t{0};
  if (keep && y > 0 && lineKeyBytes_[y - 1] == n && std::memcmp(above, key, n) == 0) {
    std::memcpy(out, out - rowBytes, rowBytes);
  } else if (keep && lineKeyBytes_[y] == n && key[0] != kOverscan && std::memcmp(saved, key, kKeyHead) == 0) {
    steps = RenderChanges(dac_, saved, key, n, out);
  } else {
    RenderLine(key, out);
  }
  std::memcpy(saved, key, n);
  lineKeyBytes_[y] = static_cast<std::uint16_t>(n);
  RowChanged(y, steps);
}

std::uint64_t Vga::TakeTextCells(std::uint8_t* saved, const std::uint8_t* from, std::size_t n, std::uint64_t only,
                                 std::uint8_t* out) const {
  // The key bytes 8 at a time; then each cell with a changed byte drawn from the updated key.
  std::uint64_t cells[2] = {0, 0};  // bit c: cell c changed
  std::uint64_t steps = 0;
  std::uint8_t* const a = saved + kKeyHead;
  const std::uint8_t* const b = from + kKeyHead;
  const std::size_t len = n - kKeyHead;
  for (std::uint64_t m = only; m != 0; m &= m - 1) {
    const std::size_t i = 8 * static_cast<std::size_t>(std::countr_zero(m));
    if (i >= len) break;
    std::uint64_t d = 0;
    if (i + 8 <= len) {
      std::uint64_t u, v;
      std::memcpy(&u, a + i, 8);
      std::memcpy(&v, b + i, 8);
      if (u == v) continue;
      std::memcpy(a + i, &v, 8);
      d = u ^ v;
    } else {
      for (std::size_t k = i; k < len; ++k) d |= static_cast<std::uint64_t>(a[k] ^ b[k]) << (8 * (k - i)), a[k] = b[k];
      if (d == 0) continue;
    }
    steps |= std::uint64_t{1} << (i / 8);
    for (; d != 0; d &= d - 1) {
      const std::size_t c = (i + static_cast<std::size_t>(std::countr_zero(d) / 8)) / 3;
      cells[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  const TextCells text(dac_, saved);
  for (int w = 0; w < 2; ++w)
    for (std::uint64_t m = cells[w]; m != 0; m &= m - 1) text.Draw(64 * w + std::countr_zero(m), out);
  return steps;
}

void Vga::RowChanged(int y, std::uint64_t steps) {
  // The columns of the steps, from the row's key.
  int x0 = 0, x1 = frame_.width;
  if (steps != ~std::uint64_t{0} && steps != 0) {
    const std::uint8_t* key = lineKeys_.data() + static_cast<std::size_t>(y) * kLineKeyBytes;
    const int first = std::countr_zero(steps), last = 63 - std::countl_zero(steps);
    if (key[0] == kGraphics) {  // pixel x shows byte x + pan
      x0 = std::max(8 * first - key[1], 0), x1 = std::min(8 * last + 8 - key[1], x1);
    } else if (key[0] == kText) {  // 3 bytes a cell
      const int cellWidth = (key[1] & 1) ? 9 : 8;
      x0 = 8 * first / 3 * cellWidth, x1 = std::min(((8 * last + 7) / 3 + 1) * cellWidth, x1);
    } else if (key[0] == kPacked) {
      x0 = 8 * first, x1 = std::min(8 * last + 8, x1);
    }
  }
  changedTop_ = std::min(changedTop_, y), changedBottom_ = std::max(changedBottom_, y + 1);
  changedLeft_ = std::min(changedLeft_, x0), changedRight_ = std::max(changedRight_, x1);
  // A row below that copies this one lags behind it by these steps (all: it no longer copies it).
  if (y + 1 < kLines && mirrors_[y + 1]) {
    if (steps == ~std::uint64_t{0}) {
      mirrors_[y + 1] = 0;
    } else {
      lagging_[y + 1] |= steps;
    }
  }
}

}  // namespace pc

#include "platform/vga/vga.h"

#include <algorithm>
#include <cstring>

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

Vga::Vga(std::uint32_t memoryKB) : vram_(std::max<std::uint32_t>(memoryKB, 1024) * 1024u, 0) {
  dac_.Reset();
  attr_[0x10] = 0x0C;
  RestartLines();
}

// --- CPU side -------------------------------------------------------------------------------

namespace {
std::uint32_t WindowOffset(std::uint32_t linear, std::uint8_t gr6) {
  switch ((gr6 >> 2) & 3) {
    case 0: return linear - 0xA0000;
    case 1: return linear - 0xA0000;
    case 2: return linear - 0xB0000;
    default: return linear - 0xB8000;
  }
}
}  // namespace

void Vga::CpuWrite(std::uint32_t linear, std::uint8_t v) {
  const std::uint32_t a = WindowOffset(linear, gc_[6]);
  if (packed_) {
    vram_[(windowBase_ + a) % vram_.size()] = v;
    return;
  }
  const std::uint8_t mapMask = seq_[2] & 0x0F;
  if (seq_[4] & 0x08) {  // chain-4: plane A & 3 at plane offset A & ~3
    const std::uint32_t plane = a & 3;
    if (mapMask & (1u << plane)) vram_[4u * ((a & ~3u) & 0xFFFF) + plane] = v;
  } else if (!(seq_[4] & 0x04)) {  // odd/even: even addresses to plane 0, odd to plane 1
    const std::uint32_t plane = a & 1;
    if (mapMask & (1u << plane)) vram_[4u * ((a & ~1u) & 0xFFFF) + plane] = v;
  } else {
    const std::uint32_t base = 4u * (a & 0xFFFF);
    for (std::uint32_t p = 0; p < 4; ++p)
      if (mapMask & (1u << p)) vram_[base + p] = v;
  }
}

void Vga::CpuWriteSpan(std::uint32_t linear, const std::uint8_t* src, std::uint32_t n) {
  const std::uint32_t a = WindowOffset(linear, gc_[6]);
  if (packed_) {
    const std::size_t size = vram_.size();
    std::size_t at = (windowBase_ + a) % size;
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, size - at);
      std::memcpy(&vram_[at], src, take);
      src += take, n -= static_cast<std::uint32_t>(take), at = 0;
    }
    return;
  }
  if ((seq_[4] & 0x08) && (seq_[2] & 0x0F) == 0x0F && a + n <= 0x10000) {
    // Chain-4 with every plane enabled: each aligned group of four bytes is one doubleword of
    // the four planes at plane offset A.
    std::uint32_t i = 0;
    for (; i < n && ((a + i) & 3); ++i) vram_[4u * ((a + i) & ~3u) + ((a + i) & 3)] = src[i];
    for (; i + 4 <= n; i += 4) std::memcpy(&vram_[4u * (a + i)], src + i, 4);
    for (; i < n; ++i) vram_[4u * ((a + i) & ~3u) + ((a + i) & 3)] = src[i];
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) CpuWrite(linear + i, src[i]);
}

void Vga::CpuFill(std::uint32_t linear, std::uint8_t lo, std::uint8_t hi, std::uint32_t words) {
  const std::uint32_t a = WindowOffset(linear, gc_[6]);
  const std::uint32_t n = 2 * words;
  if (lo == hi && !packed_ && !(seq_[4] & 0x08) && (seq_[4] & 0x04) && (seq_[2] & 0x0F) == 0x0F &&
      a + n <= 0x10000) {
    // Unchained with every plane enabled: each byte fills all four planes at plane offset A.
    std::memset(&vram_[4u * a], lo, 4u * n);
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
  const std::uint32_t a = WindowOffset(linear, gc_[6]);
  if (packed_) return vram_[(windowBase_ + a) % vram_.size()];
  if (seq_[4] & 0x08) return vram_[4u * ((a & ~3u) & 0xFFFF) + (a & 3)];
  if (!(seq_[4] & 0x04)) return vram_[4u * ((a & ~1u) & 0xFFFF) + (a & 1)];
  return vram_[4u * (a & 0xFFFF) + (gc_[4] & 3)];
}

void Vga::PortWrite(std::uint16_t port, std::uint8_t v, Picos now) {
  CatchUp(now);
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
  std::fill(vram_.begin(), vram_.begin() + std::min<std::size_t>(bytes, vram_.size()), value);
}

void Vga::ClearTextMemory() {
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
  lineEnd_ = epoch_;
  StartLine();
}

void Vga::StartLine() {
  // This line begins where the last one ended.
  lineStart_ = lineEnd_;
  Picos length = linePicos_;
  lineFrac_ += lineFracStep_;
  if (lineFrac_ >= timing_.dotClockHz) {
    lineFrac_ -= timing_.dotClockHz;
    ++length;
  }
  lineEnd_ = lineStart_ + length;
  dispEnd_ = lineStart_ + length * timing_.activeDots / timing_.dotsPerLine;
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
  if (render_) frame_.rgb.assign(bytes, 0);
  else frame_.rgb.resize(bytes);  // not drawn: no need to clear it every frame
}

std::uint32_t Vga::PlaneOffset(std::uint32_t ma) const {
  ma &= 0xFFFF;
  if (crtc_[0x14] & 0x40) return ((ma << 2) | ((ma >> 14) & 3)) & 0xFFFF;  // doubleword
  if (crtc_[0x17] & 0x40) return ma;                                       // byte
  const std::uint32_t low = (crtc_[0x17] & 0x20) ? (ma >> 15) & 1 : (ma >> 13) & 1;
  return ((ma << 1) | low) & 0xFFFF;  // word
}

void Vga::EndOfDisplay() {
  const int y = lineInFrame_;
  if (frameValid_ && render_ && y < frame_.height) DrawLine(y);
  if (!render_) frame_.drawn = false;
  if (y == timing_.displayLines - 1 && frameValid_) {
    frame_.number = frameNumber_++;
    frame_.time = dispEnd_;
    frame_.duration = timing_.FramePicos();
    if (onFrame_) onFrame_(frame_);
  }
}

void Vga::DrawLine(int y) {
  std::uint8_t* out = frame_.rgb.data() + static_cast<std::size_t>(y) * frame_.width * 3;
  // With bit 5 of the attribute index clear the screen shows the overscan colour.
  if (!(attrIndex_ & 0x20)) {
    const std::uint32_t c = dac_.Rgb(attr_[0x11]);
    for (int x = 0; x < frame_.width; ++x) {
      out[3 * x] = static_cast<std::uint8_t>(c >> 16);
      out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
      out[3 * x + 2] = static_cast<std::uint8_t>(c);
    }
    return;
  }
  switch (frame_.mode) {
    case DisplayMode::Text: DrawTextLine(out); break;
    case DisplayMode::Vesa101: DrawPackedLine(y, out); break;
    default: DrawGraphicsLine(out); break;
  }
}

namespace {
inline void Put(std::uint8_t* out, int x, std::uint32_t c) {
  out[3 * x] = static_cast<std::uint8_t>(c >> 16);
  out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
  out[3 * x + 2] = static_cast<std::uint8_t>(c);
}
}  // namespace

void Vga::DrawGraphicsLine(std::uint8_t* out) {
  // 256-colour: every character clock fetches one byte of each plane at one plane offset, four
  // pixels, plane 0 leftmost. Pel panning 0/2/4/6 shifts by 0..3 pixels.
  const int shift = (panLatched_ & 0x07) >> 1;
  std::uint8_t px[4 * 81];
  for (std::uint32_t c = 0; c < 81; ++c) {
    const std::uint32_t off = PlaneOffset(rowStart_ + c);
    const std::uint8_t* p = &vram_[4u * off];
    px[4 * c] = p[0];
    px[4 * c + 1] = p[1];
    px[4 * c + 2] = p[2];
    px[4 * c + 3] = p[3];
  }
  for (int x = 0; x < 320; ++x) Put(out, x, dac_.Rgb(px[x + shift]));
}

void Vga::DrawPackedLine(int y, std::uint8_t* out) {
  // VBE 101h: 640 bytes a line, linear from the display start.
  const std::uint32_t start = static_cast<std::uint32_t>(latchedStart_) * 4u;
  const std::uint32_t base = (start + static_cast<std::uint32_t>(y) * 640u) % vram_.size();
  if (base + 640 <= vram_.size()) {
    const std::uint8_t* p = &vram_[base];
    for (int x = 0; x < 640; ++x) Put(out, x, dac_.Rgb(p[x]));
  } else {
    for (int x = 0; x < 640; ++x) Put(out, x, dac_.Rgb(vram_[(base + x) % vram_.size()]));
  }
}

void Vga::DrawTextLine(std::uint8_t* out) {
  const bool nineDots = !(seq_[1] & 0x01);
  const int cellWidth = nineDots ? 9 : 8;
  const bool lineGraphics = attr_[0x10] & 0x04;
  const bool blinkEnabled = attr_[0x10] & 0x08;
  const bool blinkOn = (frameNumber_ / 16) & 1;     // character blink: 32 frames a cycle
  const bool cursorOn = ((frameNumber_ / 8) & 1) == 0;  // cursor blink: 16 frames a cycle
  const std::uint32_t cursorAddr = (static_cast<std::uint32_t>(crtc_[0x0E]) << 8) | crtc_[0x0F];
  const bool cursorEnabled = !(crtc_[0x0A] & 0x20);
  const int cursorFirst = crtc_[0x0A] & 0x1F, cursorLast = crtc_[0x0B] & 0x1F;
  const int glyphRow = rowScan_ & 0x0F;
  const int cols = crtc_[0x01] + 1;
  for (int c = 0; c < cols && c < 80; ++c) {
    const std::uint32_t ma = rowStart_ + static_cast<std::uint32_t>(c);
    const std::uint32_t off = PlaneOffset(ma);
    const std::uint8_t ch = vram_[4u * off];
    const std::uint8_t at = vram_[4u * off + 1];
    std::uint8_t fg = at & 0x0F;
    std::uint8_t bg = (at >> 4) & 0x0F;
    if (blinkEnabled) {
      bg &= 0x07;
      if ((at & 0x80) && blinkOn) fg = bg;
    }
    std::uint8_t bits = kTextFont[ch][glyphRow];
    if (cursorEnabled && cursorOn && (ma & 0xFFFF) == cursorAddr && glyphRow >= cursorFirst &&
        glyphRow <= cursorLast)
      bits = 0xFF;
    const std::uint32_t fgc = dac_.Rgb(static_cast<std::uint8_t>((attr_[fg] & 0x3F) | ((attr_[0x14] & 0x0C) << 4)));
    const std::uint32_t bgc = dac_.Rgb(static_cast<std::uint8_t>((attr_[bg] & 0x3F) | ((attr_[0x14] & 0x0C) << 4)));
    const int x0 = c * cellWidth;
    for (int b = 0; b < 8; ++b) Put(out, x0 + b, (bits & (0x80 >> b)) ? fgc : bgc);
    if (nineDots) {
      // The ninth dot repeats the eighth for the line-drawing characters C0h..DFh.
      const bool ninth = lineGraphics && ch >= 0xC0 && ch <= 0xDF && (bits & 0x01);
      Put(out, x0 + 8, ninth ? fgc : bgc);
    }
  }
}

}  // namespace pc

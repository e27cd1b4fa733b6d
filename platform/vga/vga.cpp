// The VGA card: the CPU's access to video memory, the ports, the BIOS's register loads, and the
// beam, which ends each line's display into the scan-out and hands on the finished frames.
#include "platform/vga/vga.h"

#include <algorithm>
#include <cstring>

namespace pc {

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
    : vram_(std::max<std::uint32_t>(memoryKB, 1024) * 1024u, 0), scanout_(regs_, vram_, dac_, beam_, changes_) {
  dac_.Reset();
  regs_.attr[0x10] = 0x0C;
  RestartLines();
}

// --- CPU side -------------------------------------------------------------------------------

void Vga::CpuWriteSpan(std::uint32_t linear, const std::uint8_t* src, std::uint32_t n) {
  const std::uint32_t a = regs_.WindowOffset(linear);
  if (regs_.packed) {
    const std::size_t size = vram_.size();
    std::size_t at = (regs_.windowBase + a) % size;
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
  if ((regs_.seq[4] & 0x08) && (regs_.seq[2] & 0x0F) == 0x0F && a + n <= 0x10000) {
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
  const std::uint32_t a = regs_.WindowOffset(linear);
  const std::uint32_t n = 2 * words;
  if (lo == hi && !regs_.packed && !(regs_.seq[4] & 0x08) && (regs_.seq[4] & 0x04) && (regs_.seq[2] & 0x0F) == 0x0F &&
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
  const std::uint32_t a = regs_.WindowOffset(linear);
  if (regs_.packed) return vram_[(regs_.windowBase + a) % vram_.size()];
  if (regs_.seq[4] & 0x08) return vram_[4u * ((a & ~3u) & 0xFFFF) + (a & 3)];
  if (!(regs_.seq[4] & 0x04)) return vram_[4u * ((a & ~1u) & 0xFFFF) + (a & 1)];
  return vram_[4u * (a & 0xFFFF) + (regs_.gc[4] & 3)];
}

void Vga::PortWrite(std::uint16_t port, std::uint8_t v, Picos now) {
  CatchUp(now);
  // The DAC keeps its own version; an index alone changes nothing on the screen.
  if (port != 0x3C4 && port != 0x3CE && port != 0x3D4 && (port < 0x3C6 || port > 0x3C9)) ++changes_;
  switch (port) {
    case 0x3C6: dac_.SetPelMask(v); break;
    case 0x3C7: dac_.ReadIndex(v); break;
    case 0x3C8: dac_.WriteIndex(v); break;
    case 0x3C9: dac_.WriteData(v); break;
    default: regs_.Write(port, v); break;
  }
}

std::uint8_t Vga::PortRead(std::uint16_t port, Picos now) {
  CatchUp(now);
  switch (port) {
    case 0x3C6: return dac_.PelMask();
    case 0x3C7: return dac_.State();
    case 0x3C8: return dac_.WriteIndexValue();
    case 0x3C9: return dac_.ReadData();
    case 0x3DA: return ReadStatus(now);
    default: return regs_.Read(port);
  }
}

// --- BIOS side ------------------------------------------------------------------------------

void Vga::LoadRegisters(const ModeRegisters& regs, const VideoTiming& timing, Picos now) {
  CatchUp(now);
  ++changes_;
  regs_.misc = regs.misc;
  std::copy(regs.seq.begin(), regs.seq.end(), regs_.seq.begin());
  regs_.crtc = regs.crtc;
  std::copy(regs.gc.begin(), regs.gc.end(), regs_.gc.begin());
  regs_.attr = regs.attr;
  regs_.attrIndex = 0x20;
  regs_.attrFlipFlop = false;
  regs_.packed = regs.packed;  // before the new frame begins, which takes its kind from it
  regs_.windowBase = 0;
  timing_ = timing;
  epoch_ = now;
  line_ = 0;
  lineInFrame_ = 0;
  beam_.rowStart = 0;
  beam_.rowScan = 0;
  beam_.latchedStart = 0;
  beam_.pan = regs_.attr[0x13];
  frameValid_ = true;
  scanout_.BeginFrame(regs_.Mode());
  RestartLines();
}

void Vga::RestartBeam(Picos now) {
  ++changes_;
  epoch_ = now;
  line_ = 0;
  lineInFrame_ = 0;
  beam_.rowStart = beam_.latchedStart;
  beam_.rowScan = 0;
  frameValid_ = true;
  scanout_.BeginFrame(regs_.Mode());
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
      const std::uint8_t maxScan = regs_.crtc[0x09] & 0x1F;
      const std::uint8_t lines = static_cast<std::uint8_t>((maxScan + 1) * ((regs_.crtc[0x09] & 0x80) ? 2 : 1));
      if (++beam_.rowScan >= lines) {
        beam_.rowScan = 0;
        beam_.rowStart += 2u * regs_.crtc[0x13];
      }
    }
    ++line_;
    if (++lineInFrame_ == timing_.totalLines) lineInFrame_ = 0;
    if (lineInFrame_ == 0) {
      beam_.rowStart = beam_.latchedStart;
      beam_.rowScan = 0;
      frameValid_ = true;
      scanout_.BeginFrame(regs_.Mode());
    } else if (lineInFrame_ == timing_.vsyncStart) {
      beam_.latchedStart = static_cast<std::uint16_t>((regs_.crtc[0x0C] << 8) | regs_.crtc[0x0D]);
    }
    // Pel panning is taken as each line begins, so a value written during a line or in the
    // blanking before it (the vertical retrace included) shows from the next line drawn.
    beam_.pan = regs_.attr[0x13];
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

void Vga::EndOfDisplay() {
  const int y = lineInFrame_;
  scanout_.EndOfLine(y, frameValid_);
  if (y == timing_.displayLines - 1 && frameValid_) {
    const Frame& f = scanout_.FinishFrame(beam_.frameNumber++, dispEnd_, timing_.FramePicos());
    if (onFrame_) onFrame_(f);
  }
}

}  // namespace pc

// The VGA card: video memory and the CPU's access to it, the register file's ports, the DAC, and
// the beam, which runs the line and row counters by the clock and feeds the scan-out each line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/frame.h"
#include "platform/vga/dac.h"
#include "platform/vga/registers.h"
#include "platform/vga/scanout.h"
#include "platform/vga/timing.h"

namespace pc {

class Vga {
 public:
  explicit Vga(std::uint32_t memoryKB);
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // --- CPU side -----------------------------------------------------------------------------
  // Which part of A0000h-BFFFFh the graphics controller decodes (GR06 bits 3-2).
  bool Decodes(std::uint32_t linear) const { return regs_.Decodes(linear); }
  void CpuWrite(std::uint32_t linear, std::uint8_t v) {
    const std::uint32_t a = regs_.WindowOffset(linear);
    if (regs_.packed) {
      Store((regs_.windowBase + a) % vram_.size(), v);
      return;
    }
    const std::uint8_t mapMask = regs_.seq[2] & 0x0F;
    if (regs_.seq[4] & 0x08) {  // chain-4: plane A & 3 at plane offset A & ~3
      const std::uint32_t plane = a & 3;
      if (mapMask & (1u << plane)) Store(4u * ((a & ~3u) & 0xFFFF) + plane, v);
    } else if (!(regs_.seq[4] & 0x04)) {  // odd/even: even addresses to plane 0, odd to plane 1
      const std::uint32_t plane = a & 1;
      if (mapMask & (1u << plane)) Store(4u * ((a & ~1u) & 0xFFFF) + plane, v);
    } else {
      const std::uint32_t base = 4u * (a & 0xFFFF);
      for (std::uint32_t p = 0; p < 4; ++p)
        if (mapMask & (1u << p)) Store(base + p, v);
    }
  }
  // Byte by byte as CpuWrite stores them, for spans inside the decoded window: n bytes from src,
  // and n words of lo, hi.
  void CpuWriteSpan(std::uint32_t linear, const std::uint8_t* src, std::uint32_t n);
  void CpuFill(std::uint32_t linear, std::uint8_t lo, std::uint8_t hi, std::uint32_t words);
  std::uint8_t CpuRead(std::uint32_t linear) const;
  void PortWrite(std::uint16_t port, std::uint8_t v, Picos now);
  std::uint8_t PortRead(std::uint16_t port, Picos now);
  // Input status register 1 (3DAh): bit 0 display disabled, bit 3 vertical retrace. Reading it
  // resets the attribute controller's flip-flop to the index.
  std::uint8_t ReadStatus(Picos now) {
    CatchUp(now);
    regs_.attrFlipFlop = false;
    return static_cast<std::uint8_t>((DisplayDisabled(now) ? 0x01 : 0x00) | (InVerticalRetrace() ? 0x08 : 0x00));
  }

  // --- BIOS side ----------------------------------------------------------------------------
  struct ModeRegisters {
    std::uint8_t misc;
    std::array<std::uint8_t, 5> seq;
    std::array<std::uint8_t, 25> crtc;
    std::array<std::uint8_t, 9> gc;
    std::array<std::uint8_t, 21> attr;
    bool packed = false;  // the SVGA packed-pixel mode of VBE 101h
  };
  // Loads a full register set and switches the beam to a timing; the current frame is dropped
  // and a new one begins now (the monitor resynchronises).
  void LoadRegisters(const ModeRegisters& regs, const VideoTiming& timing, Picos now);
  // Starts the beam afresh at line 0 of a frame (power-on).
  void RestartBeam(Picos now);
  void SetPackedWindow(bool on) { regs_.packed = on; }  // SVGA packed-pixel mode (VBE 101h)
  bool Packed() const { return regs_.packed; }
  void SetWindowPosition(std::uint32_t bytes) { regs_.windowBase = bytes; }
  std::uint32_t WindowPosition() const { return regs_.windowBase; }
  void ClearMemory(std::uint32_t bytes, std::uint8_t value = 0);
  void ClearTextMemory();
  Dac& dac() { return dac_; }
  const Dac& dac() const { return dac_; }
  std::uint8_t Crtc(std::uint8_t i) const { return regs_.crtc[i]; }
  void SetCrtc(std::uint8_t i, std::uint8_t v) {
    regs_.crtc[i] = v;
    ++changes_;
  }
  std::uint8_t Seq(std::uint8_t i) const { return regs_.seq[i]; }
  std::uint8_t Attr(std::uint8_t i) const { return regs_.attr[i]; }
  bool AttrFlipFlopData() const { return regs_.attrFlipFlop; }
  std::uint8_t AttrIndex() const { return regs_.attrIndex; }
  std::uint32_t MemorySize() const { return static_cast<std::uint32_t>(vram_.size()); }
  // Plane p at plane offset a is byte 4a + p of the one video memory.
  std::uint8_t& Vram(std::uint32_t i) {
    ++changes_;
    return vram_[i % vram_.size()];
  }
  std::uint8_t VramAt(std::uint32_t i) const { return vram_[i % vram_.size()]; }

  // --- The beam -----------------------------------------------------------------------------
  using FrameHandler = std::function<void(const Frame&)>;
  void SetFrameHandler(FrameHandler h) { onFrame_ = std::move(h); }
  void SetRendering(bool on) { scanout_.SetRendering(on); }  // off: frames are counted and timed, not drawn
  // Every line drawn afresh, none kept from the frame before (to check that keeping them is
  // invisible).
  void SetRedrawEveryLine(bool on) { scanout_.SetRedrawEveryLine(on); }
  // Runs the beam up to `now`: lines whose display ended are drawn, finished frames handed on.
  void CatchUp(Picos now) {
    if (now >= nextEvent_) Advance(now);
  }
  Picos NextEvent() const { return nextEvent_; }
  // For a loop on the status register that has just read a value without (value & mask) ==
  // want, the beam caught up: the time of the first beam event after which the status has
  // (status & mask) == want, or at which a frame is handed on, whichever comes first.
  Picos QuietUntil(std::uint8_t mask, std::uint8_t want) const;
  const VideoTiming& Timing() const { return timing_; }
  std::uint16_t BeamLine() const { return lineInFrame_; }  // scan line of the current frame
  std::uint64_t FramesDone() const { return beam_.frameNumber; }
  bool InVerticalRetrace() const { return lineInFrame_ >= timing_.vsyncStart && lineInFrame_ < timing_.vsyncEnd; }
  bool DisplayDisabled(Picos now) const { return lineInFrame_ >= timing_.displayLines || now >= dispEnd_; }
  std::uint16_t LatchedStart() const { return beam_.latchedStart; }

 private:
  void Store(std::uint32_t i, std::uint8_t v) {
    if (vram_[i] == v) return;
    vram_[i] = v;
    ++changes_;
  }
  void Advance(Picos now);
  void StartLine();
  // The next line's length in picoseconds, carrying the remainder of the division in frac.
  Picos NextLineLength(std::uint64_t& frac) const {
    frac += lineFracStep_;
    if (frac < timing_.dotClockHz) return linePicos_;
    frac -= timing_.dotClockHz;
    return linePicos_ + 1;
  }
  Picos DisplayLength(Picos lineLength) const { return lineLength == linePicos_ ? dispPicos_[0] : dispPicos_[1]; }
  void RestartLines();  // line 0 of a frame begins at epoch_
  void EndOfDisplay();  // display enable falls on a visible line: draw it, move the row counter

  AlignedBytes vram_;
  VgaRegisters regs_;
  Dac dac_;

  // Beam state.
  VideoTiming timing_ = kTextTiming;
  Picos epoch_ = 0;          // start of line 0 of the first frame of this timing
  std::uint64_t line_ = 0;   // scan lines since the epoch
  std::uint16_t lineInFrame_ = 0;
  Picos lineStart_ = 0, dispEnd_ = 0, lineEnd_ = 0;
  // A line lasts dotsPerLine / dotClockHz seconds: whole picoseconds plus a remainder carried
  // from line to line, so every boundary is exactly the one LineStart gives, without a division.
  Picos linePicos_ = 0;
  std::uint64_t lineFracStep_ = 0, lineFrac_ = 0;
  Picos dispPicos_[2] = {0, 0};  // display enable's length in a line of linePicos_ (+1)
  bool displayDone_ = false; // display enable has fallen on the current line
  Picos nextEvent_ = 0;
  BeamPosition beam_;               // the row counter, the latches, the frames handed on
  bool frameValid_ = false;         // the current frame began at line 0 with this timing
  FrameHandler onFrame_;
  // Moves on whenever video memory or a register that the scan-out reads may have changed (the
  // DAC has its own version): a line drawn at the same count, DAC version and beam state as the
  // line now due shows that line already.
  std::uint64_t changes_ = 0;
  ScanOut scanout_;
};

}  // namespace pc

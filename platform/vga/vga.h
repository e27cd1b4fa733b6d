// The VGA card: video memory, sequencer, graphics controller, CRTC, attribute controller, DAC,
// and the beam that scans video memory out one line at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/frame.h"
#include "platform/vga/dac.h"
#include "platform/vga/timing.h"

namespace pc {

class Vga {
 public:
  explicit Vga(std::uint32_t memoryKB);

  // --- CPU side -----------------------------------------------------------------------------
  // Which part of A0000h-BFFFFh the graphics controller decodes (GR06 bits 3-2).
  bool Decodes(std::uint32_t linear) const {
    switch ((gc_[6] >> 2) & 3) {
      case 0: return linear >= 0xA0000 && linear < 0xC0000;
      case 1: return linear >= 0xA0000 && linear < 0xB0000;
      case 2: return linear >= 0xB0000 && linear < 0xB8000;
      default: return linear >= 0xB8000 && linear < 0xC0000;
    }
  }
  void CpuWrite(std::uint32_t linear, std::uint8_t v) {
    const std::uint32_t a = WindowOffset(linear);
    if (packed_) {
      Store((windowBase_ + a) % vram_.size(), v);
      return;
    }
    const std::uint8_t mapMask = seq_[2] & 0x0F;
    if (seq_[4] & 0x08) {  // chain-4: plane A & 3 at plane offset A & ~3
      const std::uint32_t plane = a & 3;
      if (mapMask & (1u << plane)) Store(4u * ((a & ~3u) & 0xFFFF) + plane, v);
    } else if (!(seq_[4] & 0x04)) {  // odd/even: even addresses to plane 0, odd to plane 1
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
    attrFlipFlop_ = false;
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
  void SetPackedWindow(bool on) { packed_ = on; }  // SVGA packed-pixel mode (VBE 101h)
  bool Packed() const { return packed_; }
  void SetWindowPosition(std::uint32_t bytes) { windowBase_ = bytes; }
  std::uint32_t WindowPosition() const { return windowBase_; }
  void ClearMemory(std::uint32_t bytes, std::uint8_t value = 0);
  void ClearTextMemory();
  Dac& dac() { return dac_; }
  const Dac& dac() const { return dac_; }
  std::uint8_t Crtc(std::uint8_t i) const { return crtc_[i]; }
  void SetCrtc(std::uint8_t i, std::uint8_t v) {
    crtc_[i] = v;
    ++changes_;
  }
  std::uint8_t Seq(std::uint8_t i) const { return seq_[i]; }
  std::uint8_t Attr(std::uint8_t i) const { return attr_[i]; }
  bool AttrFlipFlopData() const { return attrFlipFlop_; }
  std::uint8_t AttrIndex() const { return attrIndex_; }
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
  void SetRendering(bool on) { render_ = on; }  // off: frames are counted and timed, not drawn
  // Every line drawn afresh, none kept from the frame before (to check that keeping them is
  // invisible).
  void SetRedrawEveryLine(bool on) { redrawAll_ = on; }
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
  std::uint64_t FramesDone() const { return frameNumber_; }
  bool InVerticalRetrace() const { return lineInFrame_ >= timing_.vsyncStart && lineInFrame_ < timing_.vsyncEnd; }
  bool DisplayDisabled(Picos now) const { return lineInFrame_ >= timing_.displayLines || now >= dispEnd_; }
  std::uint16_t LatchedStart() const { return latchedStart_; }

 private:
  void Store(std::uint32_t i, std::uint8_t v) {
    if (vram_[i] == v) return;
    vram_[i] = v;
    ++changes_;
  }
  // Offset of a CPU address into the window the graphics controller decodes.
  std::uint32_t WindowOffset(std::uint32_t linear) const {
    switch ((gc_[6] >> 2) & 3) {
      case 2: return linear - 0xB0000;
      case 3: return linear - 0xB8000;
      default: return linear - 0xA0000;
    }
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
  void DrawLine(int y);
  struct LineStamp;
  void DrawChangedLine(int y, const LineStamp& stamp);  // DrawLine past its check of the stamp
  std::size_t LineKey(int y, std::uint8_t* key) const;
  int TextLineHead(std::uint8_t* key) const;  // a text line key's head; returns its columns
  static constexpr std::uint32_t kGraphicsGroups = 81;  // 320 pixels and 3 more for the panning
  template <class Sink>
  void GraphicsGroups(Sink&& sink) const;
  std::optional<std::uint64_t> UpdateGraphicsLine(std::uint8_t* saved, const std::uint8_t* above,
                                                  std::uint8_t* out) const;
  std::uint32_t PackedLineBase(int y) const;  // where a VBE 101h line begins in video memory
  std::optional<std::uint64_t> UpdatePackedLine(int y, std::uint8_t* saved, const std::uint8_t* above,
                                                std::uint8_t* out) const;
  // A text line's key whose head is the one saved: the cells of from that differ, within the
  // 8-byte steps only, are stored over the saved key and drawn; returns the steps that differed.
  std::uint64_t TakeTextCells(std::uint8_t* saved, const std::uint8_t* from, std::size_t n, std::uint64_t only,
                              std::uint8_t* out) const;
  void RowChanged(int y, std::uint64_t steps);  // row y's key and pixels changed in these steps
  void RenderLine(const std::uint8_t* key, std::uint8_t* out) const;
  void BeginFrameBuffer();
  // The CRTC's address counter to a plane offset, by doubleword, byte or word mode (CR14, CR17).
  struct PlaneAddressing {
    enum Kind : std::uint8_t { kDoubleword, kByte, kWord } kind;
    int wrapBit;  // word mode: the counter bit that becomes bit 0 (15 or 13)
    std::uint32_t operator()(std::uint32_t ma) const {
      ma &= 0xFFFF;
      switch (kind) {
        case kDoubleword: return ((ma << 2) | ((ma >> 14) & 3)) & 0xFFFF;
        case kByte: return ma;
        default: return ((ma << 1) | ((ma >> wrapBit) & 1)) & 0xFFFF;
      }
    }
    // Whether the plane offsets of count addresses from ma on are a step apart, without a wrap;
    // first: the first one.
    bool Linear(std::uint32_t ma, int count, std::uint32_t& first, std::uint32_t& step) const {
      step = kind == kDoubleword ? 4 : (kind == kByte ? 1 : 2);
      first = (*this)(ma);
      return count <= 1 || (*this)(ma + static_cast<std::uint32_t>(count - 1)) == first + step * static_cast<std::uint32_t>(count - 1);
    }
  };
  PlaneAddressing Addressing() const;
  DisplayMode CurrentDisplayMode() const;

  std::vector<std::uint8_t> vram_;
  std::array<std::uint8_t, 8> seq_{};
  std::array<std::uint8_t, 9> gc_{};
  std::array<std::uint8_t, 25> crtc_{};
  std::array<std::uint8_t, 21> attr_{};
  std::uint8_t misc_ = 0x67;
  std::uint8_t seqIndex_ = 0, gcIndex_ = 0, crtcIndex_ = 0, attrIndex_ = 0;
  bool attrFlipFlop_ = false;  // false: the next 3C0h write is an index
  Dac dac_;
  bool packed_ = false;
  std::uint32_t windowBase_ = 0;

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
  std::uint16_t latchedStart_ = 0;  // start address taken at the last vertical sync
  std::uint32_t rowStart_ = 0;      // CRTC memory address of the current character row
  std::uint8_t rowScan_ = 0;        // scan line within the character row
  std::uint8_t panLatched_ = 0;     // pel panning in force for the current line
  std::uint64_t frameNumber_ = 0;
  bool frameValid_ = false;         // the current frame began at line 0 with this timing
  bool render_ = true;
  Frame frame_;
  FrameHandler onFrame_;
  // What drew each row of frame_.rgb: its line key (see DrawLine), kLineKeyBytes apart, and its
  // length (0: the row holds no keyed line); one more key at the end as scratch.
  static constexpr int kLines = 480;
  static constexpr std::size_t kLineKeyBytes = 16 + 640;
  std::vector<std::uint8_t> lineKeys_;
  std::vector<std::uint16_t> lineKeyBytes_;
  int keyedWidth_ = 0;
  // Moves on whenever video memory or a register that the scan-out reads may have changed (the
  // DAC has its own version). A row drawn at the same count, DAC version and beam state as the
  // line now due shows that line already, without looking at memory.
  std::uint64_t changes_ = 0;
  // The beam's state packed in words (compared as words, without partial loads).
  struct LineStamp {
    std::uint64_t changes, dac;
    std::uint64_t beam;  // row start, latched start << 32, panning << 48, scan line << 56
    std::uint64_t kind;  // mode, text blink phase << 8
    bool operator==(const LineStamp&) const = default;
    // The same state on another scan line of the same character row.
    bool SameRow(const LineStamp& o) const {
      constexpr std::uint64_t kScan = std::uint64_t{0xFF} << 56;
      return changes == o.changes && dac == o.dac && ((beam ^ o.beam) & ~kScan) == 0 && kind == o.kind;
    }
  };
  std::vector<LineStamp> lineStamps_;
  // A row that mirrors the one above (drawn from it: a 256-colour line as its copy, a text line
  // from its cells) has the key after the head of the row above but for the 8-byte steps of it
  // that the row above changed since (lagging_).
  std::vector<std::uint8_t> mirrors_;
  std::vector<std::uint64_t> lagging_;
  // The rows and columns of frame_.rgb changed since the last frame was handed on (none while
  // changedBottom_ is 0), or all of them (the buffer was made anew).
  int changedTop_ = kLines, changedBottom_ = 0, changedLeft_ = 1 << 16, changedRight_ = 0;
  bool changedWhole_ = true;
  bool framesHandedOn_ = false;
  bool redrawAll_ = false;
};

}  // namespace pc

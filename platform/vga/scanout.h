// The VGA's scan-out: as the beam ends the display of a scan line, the line is drawn into the
// frame from a key of everything it reads (its pixel values, the panning, the text cells with
// their colours and the cursor, the DAC's version). A row whose key is the one that drew it is
// kept, a double-scanned line is a copy of the one above, a row that changed in part is drawn in
// part, and the area that changed since the last frame goes with the frame handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/frame.h"
#include "platform/vga/dac.h"
#include "platform/vga/registers.h"
#include "platform/vga/video_memory.h"

namespace pc {

// The beam's counters and latches: with the registers, video memory and the DAC, all that a
// line is drawn from.
struct BeamPosition {
  std::uint32_t rowStart = 0;      // CRTC memory address of the current character row
  std::uint16_t latchedStart = 0;  // start address taken at the last vertical sync
  std::uint8_t rowScan = 0;        // scan line within the character row
  std::uint8_t pan = 0;            // pel panning in force for the current line
  std::uint64_t frameNumber = 0;   // frames handed on before this one (the blink phases)
};

class ScanOut {
 public:
  // Reads the card's registers, video memory, DAC and beam, which outlive it; `changes` moves on
  // whenever video memory or a register it reads may have changed (the DAC has its own version).
  ScanOut(const VgaRegisters& regs, const AlignedBytes& vram, const Dac& dac, const BeamPosition& beam,
          const std::uint64_t& changes);
  ScanOut(const ScanOut&) = delete;
  ScanOut& operator=(const ScanOut&) = delete;

  void SetRendering(bool on) { render_ = on; }  // off: frames are counted and timed, not drawn
  // Every line drawn afresh, none kept from the frame before (to check that keeping them is
  // invisible).
  void SetRedrawEveryLine(bool on) { redrawAll_ = on; }

  // A frame begins in this mode: its raster, whose rows keep the last frame's pixels (each line
  // is drawn over them as the beam reaches it), made anew when its size changes.
  void BeginFrame(DisplayMode mode);
  // Display enable fell on line y; the line is drawn when the frame began at its line 0 (valid)
  // and pixels are drawn at all.
  void EndOfLine(int y, bool valid) {
    if (valid && render_ && y < frame_.height) DrawLine(y);
    if (!render_) frame_.drawn = false;
  }
  // The frame's last line is drawn: the frame to hand on, with its number and times, and whether
  // and where it changed since the frame handed on before it.
  const Frame& FinishFrame(std::uint64_t number, Picos time, Picos duration);

 private:
  static constexpr int kLines = 480;
  static constexpr std::uint32_t kGraphicsGroups = 81;  // 320 pixels and 3 more for the panning
  // What drew a row: its line key, kLineKeyBytes apart, and its length (0: no keyed line).
  static constexpr std::size_t kLineKeyBytes = 16 + 640;
  // The inputs of a line packed in words (compared as words, without partial loads).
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

  void DrawLine(int y);
  void DrawChangedLine(int y, const LineStamp& stamp);  // DrawLine past its check of the stamp
  std::size_t LineKey(int y, std::uint8_t* key) const;
  int TextLineHead(std::uint8_t* key) const;  // a text line key's head; returns its columns
  template <class Sink>
  void GraphicsGroups(Sink&& sink) const;
  bool UpdateGraphicsLine(std::uint8_t* saved, const std::uint8_t* above, std::uint8_t* out,
                          std::uint64_t* steps) const;
  std::uint32_t PackedLineBase(int y) const;  // where a VBE 101h line begins in video memory
  bool UpdatePackedLine(int y, std::uint8_t* saved, const std::uint8_t* above, std::uint8_t* out,
                        std::uint64_t* steps) const;
  // A text line's key whose head is the one saved: the cells of from that differ, within the
  // 8-byte steps only, are stored over the saved key and drawn; returns the steps that differed.
  std::uint64_t TakeTextCells(std::uint8_t* saved, const std::uint8_t* from, std::size_t n, std::uint64_t only,
                              std::uint8_t* out) const;
  void RowChanged(int y, std::uint64_t steps);  // row y's key and pixels changed in these steps
  void RenderLine(const std::uint8_t* key, std::uint8_t* out) const;

  const VgaRegisters& regs_;
  const AlignedBytes& vram_;
  const Dac& dac_;
  const BeamPosition& beam_;
  const std::uint64_t& changes_;
  bool render_ = true;
  bool redrawAll_ = false;
  Frame frame_;
  AlignedBytes lineKeys_;  // one more key at the end as scratch
  std::vector<std::uint16_t> lineKeyBytes_;
  int keyedWidth_ = 0;
  // A row drawn from the same stamp as the line now due shows that line already, without
  // looking at memory.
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
};

}  // namespace pc

// The scan-out: each line drawn from its key, kept, copied or drawn in part; the frame's raster
// and the area that changed since the last frame handed on.
#include "platform/vga/scanout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/vga/line_pixels.h"

namespace pc {

using namespace line_pixels;

ScanOut::ScanOut(const VgaRegisters& regs, const AlignedBytes& vram, const Dac& dac,
                 const BeamPosition& beam, const std::uint64_t& changes)
    : regs_(regs),
      vram_(vram),
      dac_(dac),
      beam_(beam),
      changes_(changes),
      lineKeys_(static_cast<std::size_t>(kLines + 1) * kLineKeyBytes, 0),
      lineKeyBytes_(kLines, 0),
      lineStamps_(kLines),
      mirrors_(kLines, 0),
      lagging_(kLines, 0) {}

void ScanOut::BeginFrame(DisplayMode mode) {
  frame_.mode = mode;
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
  if (frame_.rgb.size() != bytes || frame_.width != keyedWidth_) {
    frame_.rgb.assign(bytes, 0);
    std::fill(lineKeyBytes_.begin(), lineKeyBytes_.end(), 0);
    std::fill(mirrors_.begin(), mirrors_.end(), 0);
    keyedWidth_ = frame_.width;
    changedWhole_ = true;
  }
}

const Frame& ScanOut::FinishFrame(std::uint64_t number, Picos time, Picos duration) {
  frame_.number = number;
  frame_.time = time;
  frame_.duration = duration;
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
  return frame_;
}

// The groups of four plane bytes a 256-colour line fetches from the row start on, one a
// character clock, each to sink(c, group).
template <class Sink>
void ScanOut::GraphicsGroups(Sink&& sink) const {
  const PlaneAddressing addr = regs_.Addressing();
  const std::uint8_t* const v = vram_.data();
  std::uint32_t off0, step;
  if (addr.Linear(beam_.rowStart, kGraphicsGroups, off0, step)) {
    // No wrap in the row: plane offsets a step apart (a constant for the compiler).
    const std::uint8_t* p = v + 4u * off0;
    const auto run = [&](auto stride) {
      for (std::uint32_t c = 0; c < kGraphicsGroups; ++c) sink(c, p + decltype(stride)::value * c);
    };
    WithGroupStride(step, run);
  } else {
    for (std::uint32_t c = 0; c < kGraphicsGroups; ++c) sink(c, v + 4u * addr(beam_.rowStart + c));
  }
}

namespace {
// An update that drew its line: the 8-byte steps of the key that changed, handed out.
inline bool Updated(std::uint64_t changed, std::uint64_t* steps) {
  *steps = changed;
  return true;
}
}  // namespace

// A 256-colour line whose row holds a line of the same head: the new groups are stored over the
// row's key as they are fetched, and only the pixels of the 8-byte steps of the key that changed
// are drawn (all of them when the colours changed; `above`, when not null, is the 256-colour key
// of the line above, shown in the row above). Returns the 8-byte steps of the key after the
// head that changed in *steps; false (nothing done) when the kind or the panning differs.
bool ScanOut::UpdateGraphicsLine(std::uint8_t* saved, const std::uint8_t* above, std::uint8_t* out,
                                 std::uint64_t* steps) const {
  // The head as LineKey writes it: kind, panning, zeros, the DAC's version (little-endian words).
  const int pan = (beam_.pan & 0x07) >> 1;
  std::uint64_t head, version;
  std::memcpy(&head, saved, 8);
  std::memcpy(&version, saved + 8, 8);
  if (head != (kGraphics | static_cast<std::uint64_t>(pan) << 8)) return false;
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
      return Updated(~std::uint64_t{0}, steps);
    }
  }
  // The key two rows down (the next 256-colour row of a double scan) on its way to the cache.
  if (saved + 3 * kLineKeyBytes <= lineKeys_.data() + lineKeys_.size())
    for (std::size_t k = 0; k < kKeyHead + 4 * kGraphicsGroups; k += 64) Prefetch(saved + 2 * kLineKeyBytes + k);
  std::uint64_t changed = 0;  // bit i: key bytes 8i..8i+7 of the pixels
  const PlaneAddressing addr = regs_.Addressing();
  const std::uint8_t* const v = vram_.data();
  std::uint32_t off0, step;
  const auto group = [](const std::uint8_t* p) {
    std::uint32_t g;
    std::memcpy(&g, p, 4);
    return static_cast<std::uint64_t>(g);
  };
  if (addr.Linear(beam_.rowStart, kGraphicsGroups, off0, step)) {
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
      std::memcpy(&now, v + 4u * addr(beam_.rowStart + c), 4);
      std::memcpy(&was, px + 4 * c, 4);
      changed |= static_cast<std::uint64_t>(now != was) << (c >> 1);
      std::memcpy(px + 4 * c, &now, 4);
    }
    if (recolour) changed |= colours.Steps(px, 4 * kGraphicsGroups);
  }
  ForChangedPixels(changed, pan, [&](int x0, int x1) {
    ToRgb24(px + pan + x0, x1 - x0, dac_.Rgb24Table(), dac_.PelMask(), out + 3 * x0);
  });
  return Updated(changed, steps);
}

std::uint32_t ScanOut::PackedLineBase(int y) const {
  const std::uint32_t start = static_cast<std::uint32_t>(beam_.latchedStart) * 4u;
  return (start + static_cast<std::uint32_t>(y) * 640u) % vram_.size();
}

// The same for a packed-pixel line (VBE 101h) that does not wrap around video memory: the 80
// words of the line compared with the row's key where they lie, the changed ones stored and
// drawn (all of them, or the line above when it is the same, when the colours changed). Returns
// the changed steps as UpdateGraphicsLine does (all of them for any change).
bool ScanOut::UpdatePackedLine(int y, std::uint8_t* saved, const std::uint8_t* above, std::uint8_t* out,
                               std::uint64_t* steps) const {
  std::uint64_t head, version;
  std::memcpy(&head, saved, 8);
  std::memcpy(&version, saved + 8, 8);
  const std::uint32_t base = PackedLineBase(y);
  if (head != kPacked || base + 640 > vram_.size()) return false;
  const std::uint8_t* const v = vram_.data() + base;
  std::uint8_t* const px = saved + kKeyHead;
  if (version != dac_.Version()) {
    // Colours changed: the line taken over as it is and drawn whole, or copied from the line above.
    version = dac_.Version();
    std::memcpy(saved + 8, &version, 8);
    std::memcpy(px, v, 640);
    DrawWholeLine(saved, above, kKeyHead + 640, px, 640, dac_, out);
    return Updated(~std::uint64_t{0}, steps);
  }
  if (std::memcmp(v, px, 640) == 0) return Updated(0, steps);
  const std::uint32_t* const le = dac_.Rgb24Table();
  const std::uint8_t mask = dac_.PelMask();
  bool changed = false;
  for (int x = 0; x < 640; x += 8) {
    std::uint64_t now, was;
    std::memcpy(&now, v + x, 8);
    std::memcpy(&was, px + x, 8);
    if (now == was) continue;
    std::memcpy(px + x, &now, 8);
    ToRgb24(px + x, 8, le, mask, out + 3 * x);
    changed = true;
  }
  return Updated(changed ? ~std::uint64_t{0} : 0, steps);
}

int ScanOut::TextLineHead(std::uint8_t* key) const {
  std::memset(key, 0, kKeyHead);
  const std::uint64_t version = dac_.Version();
  std::memcpy(key + 8, &version, 8);
  key[0] = kText;
  const bool nineDots = !(regs_.seq[1] & 0x01);
  key[1] = static_cast<std::uint8_t>((nineDots ? 1 : 0) | ((regs_.attr[0x10] & 0x04) ? 2 : 0));
  const int glyphRow = beam_.rowScan & 0x0F;
  key[2] = static_cast<std::uint8_t>(glyphRow);
  const int cols = std::min(regs_.crtc[0x01] + 1, 80);
  key[3] = static_cast<std::uint8_t>(cols);
  key[4] = 0xFF;  // no cursor on this line
  const bool cursorOn = ((beam_.frameNumber / 8) & 1) == 0;  // cursor blink: 16 frames a cycle
  const std::uint32_t cursorAddr = (static_cast<std::uint32_t>(regs_.crtc[0x0E]) << 8) | regs_.crtc[0x0F];
  const bool cursorShown = !(regs_.crtc[0x0A] & 0x20) && cursorOn && glyphRow >= (regs_.crtc[0x0A] & 0x1F) &&
                           glyphRow <= (regs_.crtc[0x0B] & 0x1F);
  // The cursor shows in the cell whose 16-bit address is the cursor location.
  const std::uint32_t c = (cursorAddr - beam_.rowStart) & 0xFFFF;
  if (cursorShown && c < static_cast<std::uint32_t>(cols)) key[4] = static_cast<std::uint8_t>(c);
  return cols;
}

std::size_t ScanOut::LineKey(int y, std::uint8_t* key) const {
  std::memset(key, 0, kKeyHead);
  const std::uint64_t version = dac_.Version();
  std::memcpy(key + 8, &version, 8);
  // With bit 5 of the attribute index clear the screen shows the overscan colour.
  if (!(regs_.attrIndex & 0x20)) {
    key[0] = kOverscan;
    key[1] = regs_.attr[0x11];
    return kKeyHead;
  }
  std::uint8_t* px = key + kKeyHead;
  switch (frame_.mode) {
    case DisplayMode::Text: {
      const int cols = TextLineHead(key);
      const bool blinkEnabled = regs_.attr[0x10] & 0x08;
      const bool blinkOn = (beam_.frameNumber / 16) & 1;  // character blink: 32 frames a cycle
      const std::uint8_t select = static_cast<std::uint8_t>((regs_.attr[0x14] & 0x0C) << 4);
      std::uint8_t palette[16];
      for (int i = 0; i < 16; ++i) palette[i] = static_cast<std::uint8_t>((regs_.attr[i] & 0x3F) | select);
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
      const PlaneAddressing addr = regs_.Addressing();
      std::uint32_t off0, step;
      if (addr.Linear(beam_.rowStart, cols, off0, step)) {
        for (int c = 0; c < cols; ++c) cell(c, off0 + step * static_cast<std::uint32_t>(c));
      } else {
        for (int c = 0; c < cols; ++c) cell(c, addr(beam_.rowStart + static_cast<std::uint32_t>(c)));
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
      key[1] = static_cast<std::uint8_t>((beam_.pan & 0x07) >> 1);
      GraphicsGroups([&](std::uint32_t c, const std::uint8_t* group) { std::memcpy(px + 4 * c, group, 4); });
      return kKeyHead + 4 * kGraphicsGroups;
    }
  }
}

void ScanOut::RenderLine(const std::uint8_t* key, std::uint8_t* out) const {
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

void ScanOut::DrawLine(int y) {
  const std::uint64_t blink = frame_.mode == DisplayMode::Text ? (beam_.frameNumber / 8) & 3 : 0;
  const LineStamp stamp{changes_, dac_.Version(),
                        beam_.rowStart | std::uint64_t{beam_.latchedStart} << 32 | std::uint64_t{beam_.pan} << 48 |
                            std::uint64_t{beam_.rowScan} << 56,
                        static_cast<std::uint64_t>(frame_.mode) | blink << 8};
  if (!redrawAll_ && lineKeyBytes_[y] != 0 && lineStamps_[y] == stamp) return;  // nothing it reads has changed
  DrawChangedLine(y, stamp);
}

void ScanOut::DrawChangedLine(int y, const LineStamp& stamp) {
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
  if (keep && lineKeyBytes_[y] == kGraphicsKey && (regs_.attrIndex & 0x20) &&
      (frame_.mode == DisplayMode::Mode13h || frame_.mode == DisplayMode::Planar)) {
    const bool aboveGraphics = y > 0 && lineKeyBytes_[y - 1] == kGraphicsKey;
    if (std::uint64_t steps; UpdateGraphicsLine(saved, aboveGraphics ? above : nullptr, out, &steps)) {
      if (steps != 0) RowChanged(y, steps);
      return;
    }
  }
  if (keep && lineKeyBytes_[y] == kKeyHead + 640 && (regs_.attrIndex & 0x20) && frame_.mode == DisplayMode::Vesa101) {
    const bool abovePacked = y > 0 && lineKeyBytes_[y - 1] == kKeyHead + 640;
    if (std::uint64_t steps; UpdatePackedLine(y, saved, abovePacked ? above : nullptr, out, &steps)) {
      if (steps != 0) RowChanged(y, steps);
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

std::uint64_t ScanOut::TakeTextCells(std::uint8_t* saved, const std::uint8_t* from, std::size_t n, std::uint64_t only,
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

void ScanOut::RowChanged(int y, std::uint64_t steps) {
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

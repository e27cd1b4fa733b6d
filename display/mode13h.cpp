// Mode 13h pages and pixels, the retrace wait and the keyboard mask.
#include "display/mode13h.h"

#include "platform/pc.h"

namespace {

// CPU work around the memory and port accesses, in simple instructions. A Pascal procedure
// call pushes its arguments (one instruction each) and costs a call with its stack frame.
constexpr std::uint32_t kPlotPixelInstr = 10;  // 4 pushes, 320*y + x, segment and colour loads
constexpr std::uint32_t kStringSetupInstr = 5;  // segment, start, count, value for REP STOS/MOVS
constexpr std::uint32_t kBoxSetupInstr = 20;    // corner ordering, width, height, first offset
constexpr std::uint32_t kBoxRowInstr = 6;       // REP STOSB set-up and the step to the next row
constexpr std::uint32_t kRetracePollInstr = 2;  // test al,8 and the jump after each IN

constexpr std::uint8_t kVerticalRetrace = 0x08;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kKeyboardIrq = 0x02;

}  // namespace

void SetMode13h() {
  pc::Charge(pc::Cost::Call);
  pc::Regs r;
  r.ax = 0x0013;
  pc::Intr10(r);
}

void PlotPixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour, std::uint16_t page) {
  pc::Machine& m = pc::M();
  m.Charge(pc::Cost::Call);
  m.Charge(pc::Cost::Instr, kPlotPixelInstr);
  m.Write8(page, static_cast<std::uint16_t>(320u * y + x), colour);
}

void ClearPage(std::uint16_t page) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kStringSetupInstr);
  pc::M().FillWords(page, 0, 0, kPageBytes / 2);  // REP STOSW
}

void CopyPage(std::uint16_t source, std::uint16_t dest) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kStringSetupInstr + 3);  // and DS saved, loaded, restored
  pc::Machine& m = pc::M();
  // REP MOVSW: the store of each word carries the cost of the whole move when the source is
  // main memory; a source in video memory adds the slow reads across the bus.
  const bool sourceInRam = m.memory().IsRam(pc::Linear(source, kPageBytes - 1));
  if (sourceInRam) {
    m.StoreWordsFromRam(pc::Linear(source, 0), dest, 0, kPageBytes / 2);
    return;
  }
  for (std::uint16_t off = 0; off < kPageBytes; off += 2) m.Write16(dest, off, m.Read16(source, off));
}

void FillBox(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2, std::uint8_t colour,
             std::uint16_t page) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kBoxSetupInstr);
  const std::uint16_t left = x1 < x2 ? x1 : x2;
  const std::uint16_t right = x1 < x2 ? x2 : x1;
  const std::uint16_t top = y1 < y2 ? y1 : y2;
  const std::uint16_t bottom = y1 < y2 ? y2 : y1;
  const std::uint16_t width = static_cast<std::uint16_t>(right - left + 1);
  const std::uint16_t height = static_cast<std::uint16_t>(bottom - top + 1);
  std::uint16_t off = static_cast<std::uint16_t>(320u * top + left);
  pc::Machine& m = pc::M();
  for (std::uint16_t row = 0; row < height; ++row) {
    m.Charge(pc::Cost::Instr, kBoxRowInstr);
    for (std::uint16_t i = 0; i < width; ++i) {
      m.Write8(page, off, colour);
      off = static_cast<std::uint16_t>(off + 1);
    }
    off = static_cast<std::uint16_t>(off + 320u - width);
  }
}

void WaitRetrace() {
  pc::Charge(pc::Cost::Call);
  // A retrace already under way is let run out first, so the caller starts at the top of one.
  // Each loop: IN AL,DX; TEST AL,8; JNZ/JZ back.
  pc::Machine& m = pc::M();
  m.PollStatus(kVerticalRetrace, 0, kRetracePollInstr);
  m.PollStatus(kVerticalRetrace, kVerticalRetrace, kRetracePollInstr);
}

void LockKeyboard() {
  pc::Charge(pc::Cost::Call);
  pc::Out8(kPicMask, static_cast<std::uint8_t>(pc::In8(kPicMask) | kKeyboardIrq));
}

void UnlockKeyboard() {
  pc::Charge(pc::Cost::Call);
  pc::Out8(kPicMask, static_cast<std::uint8_t>(pc::In8(kPicMask) & 0xFD));
}

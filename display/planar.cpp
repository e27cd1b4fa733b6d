// Unchained four-plane 256-colour mode: a 640-pixel virtual screen, pixels by map mask, and the
// display start moved by the CRTC start address (4-pixel steps) plus the pel panning (0..3).
#include "display/planar.h"

#include "display/mode13h.h"
#include "platform/pc.h"

// Map mask by x mod 4; only the low nibble reaches the register.
const std::uint8_t PlaneMaskTable[4] = {0x11, 0x22, 0x44, 0x88};

namespace {

constexpr std::uint16_t kSequencer = 0x3C4;
constexpr std::uint16_t kCrtc = 0x3D4;
constexpr std::uint16_t kAttribute = 0x3C0;
constexpr std::uint8_t kVerticalRetrace = 0x08;

constexpr std::uint32_t kPlotInstr = 12;   // pushes, 160*y + x/4, mask lookup, OUT set-up
constexpr std::uint32_t kStartInstr = 14;  // pushes, the start address, the two register words

// Index in the low byte, value in the high byte: OUT DX,AX.
void WriteIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t value) {
  pc::Out16(port, static_cast<std::uint16_t>((value << 8) | index));
}

}  // namespace

void EnterPlanarMode() {
  pc::Charge(pc::Cost::Call);
  SetMode13h();
  WriteIndexed(kCrtc, 0x14, 0x00);       // underline location: doubleword addressing off
  WriteIndexed(kCrtc, 0x17, 0xE3);       // mode control: byte addressing
  WriteIndexed(kSequencer, 0x04, 0x06);  // memory mode: chain-4 off, odd/even off, 256 KB
  PlanarClear();
}

void PlanarClear() {
  pc::Charge(pc::Cost::Call);
  WriteIndexed(kSequencer, 0x02, 0x0F);  // all four planes
  pc::Charge(pc::Cost::Instr, 5);
  pc::M().FillWords(kPlanarSeg, 0, 0, 32768);  // REP STOSW over the whole 64 KB window
}

void PlanarPlot(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kPlotInstr);
  const std::uint16_t offset = static_cast<std::uint16_t>(160u * y + (x >> 2));
  WriteIndexed(kSequencer, 0x02, PlaneMaskTable[x & 3]);
  pc::Poke(kPlanarSeg, offset, colour);
}

void SetDisplayStart(std::uint16_t x, std::uint16_t y) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kStartInstr);
  const std::uint16_t start = static_cast<std::uint16_t>((x >> 2) + 160u * y);
  WriteIndexed(kCrtc, 0x0C, static_cast<std::uint8_t>(start >> 8));
  WriteIndexed(kCrtc, 0x0D, static_cast<std::uint8_t>(start));
  // Only until the retrace bit is set: a retrace already under way counts.
  pc::M().PollStatus(kVerticalRetrace, kVerticalRetrace, 2);  // IN, TEST, JZ back
  // The 3DAh read left the attribute flip-flop at the index.
  pc::Out8(kAttribute, 0x13);  // horizontal pel panning, bit 5 clear
  pc::Out8(kAttribute, static_cast<std::uint8_t>((x & 3) * 2));
  pc::Out8(kAttribute, 0x20);  // bit 5 set: the palette drives the display again
}

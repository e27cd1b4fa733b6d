// The register file's index and data ports.
#include "platform/vga/registers.h"

namespace pc {

void VgaRegisters::Write(std::uint16_t port, std::uint8_t v) {
  switch (port) {
    case 0x3C0:
      if (!attrFlipFlop) {
        attrIndex = v & 0x3F;
      } else {
        // Only five bits select a register; bit 5 stays in attrIndex, where the scan-out reads it
        // as the screen enable. Indices 21 to 31 have no register and their data is dropped, yet
        // the flip-flop still turns.
        const std::uint8_t i = attrIndex & 0x1F;
        if (i < attr.size()) attr[i] = v;
      }
      attrFlipFlop = !attrFlipFlop;
      break;
    case 0x3C2: misc = v; break;
    // Three bits cover exactly the eight sequencer registers, so seq needs no range check, unlike
    // gc and crtc, whose masks allow more than they hold.
    case 0x3C4: seqIndex = v & 0x07; break;
    case 0x3C5: seq[seqIndex] = v; break;
    case 0x3CE: gcIndex = v & 0x0F; break;
    case 0x3CF:
      if (gcIndex < gc.size()) gc[gcIndex] = v;
      break;
    case 0x3D4: crtcIndex = v & 0x1F; break;
    case 0x3D5:
      if (crtcIndex < crtc.size()) {
        // CR11 bit 7 write-protects CR00-CR07, except the overflow's line compare bit.
        if ((crtc[0x11] & 0x80) && crtcIndex <= 7) {
          // With CR07 at 1Fh, writing 00h leaves 0Fh.
          if (crtcIndex == 7) crtc[7] = static_cast<std::uint8_t>((crtc[7] & ~0x10) | (v & 0x10));
        } else {
          crtc[crtcIndex] = v;
        }
      }
      break;
    default: break;  // feature control and unknown ports
  }
}

// Reads leave the flip-flop and the indices as they are.
std::uint8_t VgaRegisters::Read(std::uint16_t port) const {
  switch (port) {
    case 0x3C0: return attrIndex;
    case 0x3C1: return (attrIndex & 0x1F) < attr.size() ? attr[attrIndex & 0x1F] : 0;
    case 0x3C4: return seqIndex;
    case 0x3C5: return seq[seqIndex];
    case 0x3CC: return misc;
    case 0x3CE: return gcIndex;
    case 0x3CF: return gcIndex < gc.size() ? gc[gcIndex] : 0;
    case 0x3D4: return crtcIndex;
    case 0x3D5: return crtcIndex < crtc.size() ? crtc[crtcIndex] : 0;
    default: return 0xFF;
  }
}

}  // namespace pc

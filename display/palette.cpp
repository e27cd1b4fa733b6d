// The DAC palette: one entry at a time through ports 3C7h/3C8h/3C9h, fades, palette blocks.
#include "assets/regions.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace {

constexpr std::uint16_t kDacReadIndex = 0x3C7;
constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;

constexpr std::uint32_t kColourInstr = 6;     // 4 pushes, the port numbers
constexpr std::uint32_t kFadeEntryInstr = 12; // three compare-and-decrement steps, the loop
constexpr std::uint32_t kLoopInstr = 3;       // increment, compare, jump

}  // namespace

void SetColour(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kColourInstr);
  pc::Out8(kDacWriteIndex, index);
  pc::Out8(kDacData, red);
  pc::Out8(kDacData, green);
  pc::Out8(kDacData, blue);
}

void GetColour(std::uint8_t index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
  pc::Charge(pc::Cost::Call);
  pc::Charge(pc::Cost::Instr, kColourInstr + 3);  // and the three stores through the var pointers
  pc::Out8(kDacReadIndex, index);
  red = pc::In8(kDacData);
  green = pc::In8(kDacData);
  blue = pc::In8(kDacData);
}

void FadeToBlack() {
  pc::Charge(pc::Cost::Call);
  for (int pass = 0; pass < 64; ++pass) {
    WaitRetrace();
    // Entry 0 keeps its colour: only 1..255 fade.
    for (int entry = 1; entry <= 255; ++entry) {
      std::uint8_t r, g, b;
      GetColour(static_cast<std::uint8_t>(entry), r, g, b);
      pc::Charge(pc::Cost::Instr, kFadeEntryInstr);
      if (r > 0) --r;
      if (g > 0) --g;
      if (b > 0) --b;
      SetColour(static_cast<std::uint8_t>(entry), r, g, b);
    }
  }
}

void BlackPalette() {
  pc::Charge(pc::Cost::Call);
  for (int entry = 0; entry <= 255; ++entry) {
    pc::Charge(pc::Cost::Instr, kLoopInstr);
    SetColour(static_cast<std::uint8_t>(entry), 0, 0, 0);
  }
}

void ReadPaletteBlock(std::uint32_t offset) {
  pc::Charge(pc::Cost::Call);
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  dos.Seek(d.AssetFile, offset);
  // Each entry goes to the DAC as soon as its three bytes are in.
  for (int entry = 0; entry <= 255; ++entry) {
    pc::Charge(pc::Cost::Instr, kLoopInstr);
    d.PalRed = dos.ReadByte(d.AssetFile);
    d.PalGreen = dos.ReadByte(d.AssetFile);
    d.PalBlue = dos.ReadByte(d.AssetFile);
    SetColour(static_cast<std::uint8_t>(entry), d.PalRed, d.PalGreen, d.PalBlue);
  }
  dos.Close(d.AssetFile);
}

#include "effects/pictures/wobble.h"

#include <cmath>

#include "assets/regions.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "platform/real.h"
#include "services/escape_poll.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace {

constexpr std::uint32_t kPictureOffset = 404481;  // region 7
constexpr std::uint32_t kPaletteOffset = 468480;  // region 8, on the picture's last byte

std::uint16_t NextPhase(std::uint16_t phase, std::uint16_t step) {
  phase = static_cast<std::uint16_t>(phase + step);
  if (phase > 127) phase = static_cast<std::uint16_t>(phase - 128);
  return phase;
}

// WaveTable[i] = round(5 sin(2 pi i / 128)) + 5 for i = 0..127.
void FillWobbleWave() {
  DemoState& d = Demo();
  for (int i = 0; i < 128; ++i) {
    const pc::Real s = std::sin(pc::Real{2} * pc::kPi * i / pc::Real{128});
    pc::Charge(pc::Cost::FSinCos);
    pc::Charge(pc::Cost::FMul, 3);
    pc::Charge(pc::Cost::FDiv);
    pc::Charge(pc::Cost::FRndInt);
    pc::Charge(pc::Cost::FIst);
    d.WaveTable[i] = static_cast<std::int16_t>(pc::RoundHalfEven(pc::Real{5} * s) + 5);
  }
}

}  // namespace

void WobbleFrame() {
  DemoState& d = Demo();
  WaitRetrace();
  d.SavedRowPhase = d.WobbleRowPhase;
  d.SavedColumnPhase = d.WobbleColumnPhase;
  const std::uint16_t pageA = d.PageA.seg, pageB = d.PageB.seg;
  // Row pass: each row of the still picture moves right by its wave value into PageA.
  for (std::uint16_t y = 0; y <= 199; ++y) {
    const std::int16_t w = d.WaveTable[d.WobbleRowPhase];
    for (std::uint16_t x = 0; x <= 319; ++x) {
      pc::Charge(pc::Cost::Instr, 4);
      const std::uint16_t offset = static_cast<std::uint16_t>(320 * y + x);
      const std::uint8_t c = pc::Peek(pageB, offset);
      if (static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(w) >= kPageBytes) continue;
      PlotPixel(static_cast<std::uint16_t>(x + w), y, c, pageA);
    }
    d.WobbleRowPhase = NextPhase(d.WobbleRowPhase, 2);
  }
  // Column pass: columns 50..250 of PageA move down by their wave value onto the screen.
  for (std::uint16_t x = 50; x <= 250; ++x) {
    const std::int16_t w = d.WaveTable[d.WobbleColumnPhase];
    for (std::uint16_t y = 0; y <= 199; ++y) {
      pc::Charge(pc::Cost::Instr, 4);
      if (y + w >= 200) continue;
      const std::uint8_t c = pc::Peek(pageA, static_cast<std::uint16_t>(320 * y + x));
      PlotPixel(x, static_cast<std::uint16_t>(y + w), c, ScreenSeg);
    }
    d.WobbleColumnPhase = NextPhase(d.WobbleColumnPhase, 2);
  }
  // Per frame both phases move on by the wobble step only.
  d.WobbleRowPhase = NextPhase(d.SavedRowPhase, d.ScratchByte);
  d.WobbleColumnPhase = NextPhase(d.SavedColumnPhase, d.ScratchByte);
}

void RasterStretch() {
  // Shows the picture down to scan line n, then holds the CRTC's row address still so the row
  // reached there repeats to the bottom; n climbs from the bottom to the top.
  for (std::uint16_t n = 399; n >= 1; --n) {
    WaitRetrace();
    pc::Out16(0x3D4, 0x2813);
    for (std::uint16_t k = 0; k <= n; ++k) {
      // The display-enable bit of 3DAh, once low and once high: one scan line.
      pc::M().PollStatus(0x01, 0x00, 0);
      pc::M().PollStatus(0x01, 0x01, 0);
    }
    pc::Out16(0x3D4, 0x0013);
  }
}

void PictureWobble() {
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  SetMode13h();
  AllocPage(d.PageA);
  AllocPage(d.PageB);
  ClearPage(d.PageA.seg);
  ClearPage(d.PageB.seg);
  BlackPalette();
  FillWobbleWave();
  // The picture byte by byte onto the screen and into PageB.
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  dos.Seek(d.AssetFile, kPictureOffset);
  for (std::uint16_t y = 0; y <= 199; ++y) {
    for (std::uint16_t x = 0; x <= 319; ++x) {
      d.ScratchByte = dos.ReadByte(d.AssetFile);
      PlotPixel(x, y, d.ScratchByte, ScreenSeg);
      pc::Poke(d.PageB.seg, static_cast<std::uint16_t>(320 * y + x), d.ScratchByte);
    }
  }
  dos.Close(d.AssetFile);
  ReadPaletteBlock(kPaletteOffset);
  dos.Delay(d.SpeedClass == 3 ? 5000 : d.SpeedClass == 2 ? 3500 : 2000);
  d.WobbleRowPhase = 0;
  d.WobbleColumnPhase = 0;
  d.ScratchByte = d.SpeedClass == 3 ? 15 : 20;
  d.HoldCount = d.SpeedClass == 3 ? 100 : d.SpeedClass == 2 ? 50 : 15;
  for (d.FrameIndex = 0; d.FrameIndex <= d.HoldCount; ++d.FrameIndex) {
    PollEscape(kHoldPageA | kHoldPageB);
    WobbleFrame();
  }
  RasterStretch();
  FadeToBlack();
  ReleasePage(d.PageA);
  ReleasePage(d.PageB);
}

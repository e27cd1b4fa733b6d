/*
 * Draws still pictures into PageA whose colour indices form ramps, then leaves the movement to
 * palette bars run by CopperFrameLoop. Each scene needs its WaveTable filled before that loop and
 * starts from a black palette, so a colour shows only once a bar lights it. The ring scene is
 * split: its page and wave are made under the VESA picture and used by a later call. Pixel loops
 * count in the shared DemoState, so nothing they call may change PosX or PosY.
 */
#include "effects/starcopper/copper_variations.h"


#include "assets/regions.h"
#include "display/lines.h"
#include "display/mode13h.h"
#include "effects/pictures/vesa_picture.h"
#include "effects/starcopper/copper_bars.h"
#include "platform/pc.h"
#include "platform/real.h"
#include "services/pages.h"
#include "state/demo_state.h"
#include "state/speed_class.h"

namespace {

using pc::Cost;

constexpr float kCurtainPeriod = 16.0f;
constexpr float kCurtainAmplitude = 4.0f;
constexpr std::uint8_t kCurtainIndent = 20;

constexpr std::int16_t kStencilAmplitude = 90;
constexpr std::int16_t kDiamondAmplitude = 36;
constexpr std::int16_t kRingAmplitude = 36;
constexpr std::int16_t kCurtainSweep = 120;

constexpr std::uint32_t kLoopInstr = 3;
constexpr std::uint32_t kStencilPixelInstr = 5;  // loop steps, the compare with the window byte
constexpr std::uint32_t kFanLineInstr = 8;       // the corner sums and the loop

}  // namespace

void DrawStencilPage() {
  DemoState& d = Demo();
  const std::uint16_t page = d.PageA.seg;
  for (d.PosY = 0; d.PosY <= 199; ++d.PosY) {
    pc::Charge(Cost::Instr, kLoopInstr);
    const auto r = static_cast<std::uint16_t>(d.PosY);
    DrawLine(0, r, 319, r, static_cast<std::uint8_t>(r), page);
  }
  SetColour(kStencilColour, 0, 0, 0);
  pc::Dos& dos = pc::DOS();
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  // One seek is enough: the loops read 64000 bytes in row order, consuming a byte even where no
  // pixel is plotted.
  dos.Seek(d.AssetFile, assets::RegionNo(10).offset);
  for (d.PosY = 0; d.PosY <= 199; ++d.PosY) {
    for (d.PosX = 0; d.PosX <= 319; ++d.PosX) {
      d.ScratchByte = dos.ReadByte(d.AssetFile);
      pc::Charge(Cost::Instr, kStencilPixelInstr);
      if (d.ScratchByte != kStencilWindow)
        PlotPixel(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY), kStencilColour, page);
    }
  }
  dos.Close(d.AssetFile);
}

void DrawDiamondPage() {
  DemoState& d = Demo();
  const std::uint16_t page = d.PageA.seg;
  // Each fan whole, i ascending, before the next: where sides meet the later line keeps its colour.
  for (int fan = 0; fan < 4; ++fan) {
    // The ends of line i lie 90 - i from the centre: fan 0 runs from (61, 90) to (150, 1) for i =
    // 1 and from (140, 90) to (150, 80) for i = 80, so higher colours lie further in.
    for (d.PosX = 1; d.PosX <= 80; ++d.PosX) {
      pc::Charge(Cost::Instr, kFanLineInstr);
      const auto i = static_cast<std::uint16_t>(d.PosX);
      const auto c = static_cast<std::uint8_t>(i);
      switch (fan) {
        case 0: DrawLine(static_cast<std::uint16_t>(60 + i), 90, 150, i, c, page); break;
        case 1: DrawLine(static_cast<std::uint16_t>(60 + i), 90, 150, static_cast<std::uint16_t>(180 - i), c, page); break;
        case 2: DrawLine(150, static_cast<std::uint16_t>(180 - i), static_cast<std::uint16_t>(240 - i), 90, c, page); break;
        default: DrawLine(static_cast<std::uint16_t>(240 - i), 90, 150, i, c, page); break;
      }
    }
  }
}

void DrawRingPage() {
  DemoState& d = Demo();
  for (d.PosX = 1; d.PosX <= 80; ++d.PosX) {
    pc::Charge(Cost::Instr, kLoopInstr);
    DrawCircle(160, 100, d.PosX, static_cast<std::uint8_t>(d.PosX), d.PageA.seg);
  }
}

// Entries span 16..24: entry 4 is 4 + 20 and entry 12 is -4 + 20, so the indent keeps the byte
// from going negative.
void FillCurtainWave() {
  DemoState& d = Demo();
  // Period 16, amplitude 4, then the indent in integers.
  for (int i = 0; i <= 127; ++i)
    d.InnerWave[i] =
        static_cast<std::uint8_t>(CopperSineEntry(i, kCurtainAmplitude, kCurtainPeriod) + kCurtainIndent);
}

void DrawCurtainPage() {
  DemoState& d = Demo();
  const std::uint16_t page = d.PageA.seg;
  for (d.PosX = 0; d.PosX <= 255; ++d.PosX) {
    d.CurtainRow = 0;
    for (d.PosY = 0; d.PosY <= 199; ++d.PosY) {
      pc::Charge(Cost::Instr, 2 * kLoopInstr);  // the wave load and sum, the row loop, k's wrap
      PlotPixel(static_cast<std::uint16_t>(d.InnerWave[d.CurtainRow] + d.PosX), static_cast<std::uint16_t>(d.PosY),
                static_cast<std::uint8_t>(d.PosX), page);
      // The 128 entries hold eight whole periods, so row 128 restarts at entry 0 without a break
      // in the wave.
      d.CurtainRow = static_cast<std::int16_t>(d.CurtainRow == 127 ? 0 : d.CurtainRow + 1);
    }
  }
}

void StencilBars() {
  DemoState& d = Demo();
  SetMode13h();
  AllocPage(d.PageA);
  BlackPalette();
  FillCopperWave(kStencilAmplitude);
  ClearPage(d.PageA.seg);
  DrawStencilPage();
  ClearPage(ScreenSeg);
  BlackPalette();
  BarPhase() = 0;
  CopperFrameLoop(kCopperFrames - 1, CopperFrame::Stencil);
  // Reached only after the full count; on escape the loop frees the page itself and ends the
  // program.
  ReleasePage(d.PageA);
}

void DiamondTunnel() {
  DemoState& d = Demo();
  SetMode13h();
  AllocPage(d.PageA);
  BlackPalette();
  FillCopperWave(kDiamondAmplitude);
  ClearPage(d.PageA.seg);
  DrawDiamondPage();
  BarPhase() = 0;
  ClearPage(ScreenSeg);
  CopperFrameLoop(kCopperFrames - 1, CopperFrame::Plain);
  ReleasePage(d.PageA);
}

void StencilAndDiamonds() {
  StencilBars();
  DiamondTunnel();
}

void PrepareRingPage() {
  DemoState& d = Demo();
  AllocPage(d.PageA);
  FillCopperWave(kRingAmplitude);
  ClearPage(d.PageA.seg);
  DrawRingPage();
}

void SecondVesaPicture() {
  ShowVesaPicture(assets::RegionNo(11).offset, assets::RegionNo(12).offset);
  // No hold: the picture stays up while the ring tunnel's page is prepared for S10.
  PrepareRingPage();
  FadeToBlack();
}

// Needs PrepareRingPage first: it neither allocates the page nor fills the wave, yet releases the
// page at the end.
void RingTunnel() {
  DemoState& d = Demo();
  SetMode13h();
  BlackPalette();
  BarPhase() = 0;
  ClearPage(ScreenSeg);
  CopperFrameLoop(kRingFrames - 1, CopperFrame::Plain);
  ReleasePage(d.PageA);
}

void WavyCurtain() {
  DemoState& d = Demo();
  SetMode13h();
  AllocPage(d.PageA);
  BlackPalette();
  FillCopperWave(kCurtainSweep);
  FillCurtainWave();
  ClearPage(d.PageA.seg);
  DrawCurtainPage();
  BarPhase() = 0;
  ClearPage(ScreenSeg);
  // Set before the loop, which reads it as the rows to roll per frame less one: 0 moves the page
  // one row, 2 moves it three.
  d.HoldCount = SpeedRow().pageRollHold;
  CopperFrameLoop(kRingFrames - 1, CopperFrame::Rolling);
  ReleasePage(d.PageA);
}

void RingsAndCurtain() {
  RingTunnel();
  WavyCurtain();
}

#include "effects/pictures/hardware_scroll.h"

#include "assets/regions.h"
#include "display/mode13h.h"
#include "display/planar.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "state/demo_state.h"

namespace {

constexpr std::uint32_t kPictureOffset = 841985;  // region 13
constexpr std::uint32_t kPaletteOffset = 969984;  // region 14, on the picture's last byte
constexpr std::int16_t kStep = 2;

// After each step on a fast machine: an empty count from 0 to 40.
void StepPause() {
  DemoState& d = Demo();
  if (d.SpeedClass != 3) return;
  for (d.VideoMemoryKB = 0; d.VideoMemoryKB < 40; ++d.VideoMemoryKB) pc::Charge(pc::Cost::LoopPass);
  pc::Charge(pc::Cost::LoopPass);
}

}  // namespace

void HardwareScroll() {
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  EnterPlanarMode();
  pc::Out16(0x3D4, 0x5013);  // offset 50h: rows of 160 bytes, 640 pixels
  BlackPalette();
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  dos.Seek(d.AssetFile, kPictureOffset);
  const std::uint16_t rowBuffer = DataOffset(d.PictureRowBuffer);
  for (std::uint16_t y = 0; y <= 199; ++y) {
    dos.BlockRead(d.AssetFile, pc::kDataSeg, rowBuffer, 640);
    for (std::uint16_t x = 0; x <= 639; ++x)
      PlanarPlot(x, y, pc::Peek(pc::kDataSeg, static_cast<std::uint16_t>(rowBuffer + x)));
  }
  dos.Close(d.AssetFile);
  ReadPaletteBlock(kPaletteOffset);
  // The view starts where the scroller before left PosX and PosY.
  for (d.LoopIndex = 0; d.LoopIndex <= 10; ++d.LoopIndex) {
    PollEscape(kHoldNothing);
    do {
      d.PosX = static_cast<std::int16_t>(d.PosX - kStep);
      SetDisplayStart(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY));
      StepPause();
    } while (!(d.PosX < 5));
    do {
      d.PosX = static_cast<std::int16_t>(d.PosX + kStep);
      SetDisplayStart(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY));
      StepPause();
    } while (!(d.PosX > 315));
  }
  dos.Delay(d.SpeedClass == 3 ? 9000 : d.SpeedClass == 2 ? 6000 : 3000);
  FadeToBlack();
}

#include "effects/pictures/vesa_picture.h"

#include "assets/bigfont.h"
#include "assets/regions.h"
#include "display/mode13h.h"
#include "display/vesa.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "services/hold_loop.h"
#include "state/demo_state.h"
#include "state/speed_class.h"

namespace {

constexpr std::int16_t kPictureWidth = 640;
constexpr std::int16_t kPictureHeight = 480;

// Per pixel besides the file read and the plot (which pushes its own arguments): the loop step
// and storing the byte.
constexpr std::uint32_t kPixelLoopInstr = 4;

}  // namespace

void ShowVesaPicture(std::uint32_t pictureOffset, std::uint32_t paletteOffset) {
  pc::Charge(pc::Cost::Call);
  DemoState& d = Demo();
  EnterVesaMode();
  BlackPalette();

  pc::Dos& dos = pc::DOS();
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  dos.Seek(d.AssetFile, pictureOffset);
  for (d.PosY = 0; d.PosY < kPictureHeight; ++d.PosY) {
    for (d.PosX = 0; d.PosX < kPictureWidth; ++d.PosX) {
      d.ScratchByte = dos.ReadByte(d.AssetFile);
      pc::Charge(pc::Cost::Instr, kPixelLoopInstr);
      VesaPlot(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY), d.ScratchByte);
    }
  }
  dos.Close(d.AssetFile);

  ReadPaletteBlock(paletteOffset);
}

void FirstVesaPicture() {
  DemoState& d = Demo();
  // From here on no keystroke reaches the queue; the polls see only keys typed before.
  LockKeyboard();
  ShowVesaPicture(assets::RegionNo(3).offset, assets::RegionNo(4).offset);
  d.HoldCount = SpeedRow().firstPictureHold;
  HoldLoop(true, kHoldBigFont);
  FadeToBlack();
  ReleaseBigFont();
}

void SurprisePicture() {
  DemoState& d = Demo();
  ShowVesaPicture(assets::RegionNo(15).offset, assets::RegionNo(16).offset);
  d.HoldCount = SpeedRow().surpriseHold;
  HoldLoop(false, kHoldNothing);
  FadeToBlack();
}

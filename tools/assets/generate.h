// The default asset file, drawn by program: the same bytes on every machine and every run.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/assets/canvas.h"

namespace assettool {

struct Art {
  Canvas picture;
  Palette palette;
};

// One maker per region of the file.
Art MakeTitlePicture();     // regions 3 and 4
Art MakeCubeBackdrop();     // regions 5 and 6
Art MakeWobblePicture();    // regions 7 and 8
Palette MakeStarPalette();  // region 9
Canvas MakeStencil();       // region 10
Art MakeSecondPicture();    // regions 11 and 12
Art MakeScrollPicture();    // regions 13 and 14
Art MakeSurprisePicture();  // regions 15 and 16
Art MakeBanner();           // regions 17 and 18

// All regions at their offsets, 1295488 bytes.
std::vector<std::uint8_t> GenerateDefault();

}  // namespace assettool

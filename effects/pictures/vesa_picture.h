// The 640x480 still pictures in VESA mode 101h: drawn byte by byte from the asset file under a
// black palette, so the finished picture shows at once when its palette is loaded.
#pragma once

#include <cstdint>

// VESA mode 101h, black palette, the 307200 picture bytes read one at a time and plotted row by
// row, then the 256 palette entries from the block that starts on the picture's last byte.
void ShowVesaPicture(std::uint32_t pictureOffset, std::uint32_t paletteOffset);

// S2: keyboard masked, the first picture, held 10/20/30 s with escape polls, faded; BigFont A's
// buffer from the title cards is released at the end.
void FirstVesaPicture();

// S14: the surprise, held 30/40/50 s without polls, faded.
void SurprisePicture();

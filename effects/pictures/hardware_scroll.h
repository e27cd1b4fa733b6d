// S12: a 640x200 picture in unchained video memory, panned by the display start alone.
#pragma once

void HardwareScroll();  // the whole scene

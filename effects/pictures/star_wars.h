// The perspective text crawl: BigFont B text rolls away across a floor in the lower half of the
// screen, over 301 random stars. The floor is a per-pixel mapping from a scroll buffer (PageA)
// that is fed a few rows a frame from the text page (PageB).
#pragma once

#include <cstdint>

// Screen rows 120..197 from PageA rows 40..196, each squeezed into 4n + 1 pixels about column 159.
void RenderPerspective();
// One frame: the floor, then PageA moves up by the feed height and the next rows of PageB, chosen
// by the frame index a, enter at its bottom.
void StarWarsFrame(std::uint16_t a);
// S3.
void StarWarsScroll();

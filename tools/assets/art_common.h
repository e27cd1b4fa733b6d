// Pieces shared by the pictures of the default art.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/assets/canvas.h"
#include "tools/assets/glyphs.h"

namespace assettool {

// A neon tube: a ramp of `levels` palette entries from `base` (faint glow) to base+levels-1 (the
// white-hot core). Pixels within `core` (1/16 pixel) of a stroke get the core; the glow fades out
// to `reach`; a pixel keeps its colour where the glow is fainter than the ramp's first step, and
// a glow never replaces a brighter level of the same ramp.
struct NeonTube {
  int base = 0, levels = 0;
  int core = 24, reach = 160;
};
void DrawNeon(Canvas& canvas, const std::vector<Segment>& strokes, const NeonTube& tube);

// Width in pixels of a text drawn by TextStrokes with the given pitch (the last character's
// empty design column left out).
int StrokeTextWidth(std::string_view text, int pitch);

// Darkens the bottom `rows` rows into index 0 with an ordered dither, the last row all 0, so
// that the picture ends on a black last pixel.
void FadeBottomToBlack(Canvas& canvas, int rows);

// A thick anti-aliased-looking ring/line helper: squared distance from (px, py) to the segment
// (ax, ay)-(bx, by), all in whole pixels scaled by 16.
std::int64_t SegmentDistance2(std::int64_t px, std::int64_t py, std::int64_t ax, std::int64_t ay, std::int64_t bx,
                              std::int64_t by);

}  // namespace assettool

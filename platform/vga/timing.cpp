// Where each scan line of a video timing begins, exactly.
#include "platform/vga/timing.h"

namespace pc {

__extension__ typedef unsigned __int128 u128;

Picos VideoTiming::LineStart(std::uint64_t k) const {
  const u128 dots = static_cast<u128>(k) * dotsPerLine;
  return static_cast<Picos>(dots * kPicosPerSecond / dotClockHz);
}

Picos VideoTiming::FramePicos() const { return LineStart(totalLines); }

}  // namespace pc

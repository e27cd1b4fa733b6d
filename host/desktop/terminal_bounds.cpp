#include "host/desktop/terminal_bounds.h"

#include <algorithm>

namespace host {

double PictureBudget::Spend(double now, std::size_t bytes, pc::DisplayMode mode, double cpu, double share) {
  const double elapsed = started_ ? std::max(0.0, now - last_) : 0;
  started_ = true;
  last_ = now;
  byteCredit_ = std::min(bytesPerSecond_ * burstSeconds_, byteCredit_ + elapsed * bytesPerSecond_);
  // The bytes saved in a mode are for its own pictures (the steps of a fade after a still):
  // another mode's start from none, so that they keep to the average from the first.
  if (mode != mode_) byteCredit_ = std::min(byteCredit_, 0.0);
  mode_ = mode;
  byteCredit_ -= static_cast<double>(bytes);
  cpuCredit_ = std::min(share * cpuBurstSeconds_, cpuCredit_ + elapsed * share) - cpu;
  return std::max({0.0, -byteCredit_ / bytesPerSecond_, -cpuCredit_ / share});
}

}  // namespace host

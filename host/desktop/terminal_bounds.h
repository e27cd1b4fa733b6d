// What the terminal's pictures may take: bytes a second of wall time and a share of a core for
// converting them, both on average, kept as credit that grows with time.
#pragma once

#include <cstddef>

#include "platform/frame.h"

namespace host {

class PictureBudget {
 public:
  // Credit of at most burstSeconds' worth of bytes and cpuBurstSeconds' of CPU, from none.
  PictureBudget(double bytesPerSecond, double burstSeconds, double cpuBurstSeconds)
      : bytesPerSecond_(bytesPerSecond), burstSeconds_(burstSeconds), cpuBurstSeconds_(cpuBurstSeconds) {}

  // After a picture of `bytes` in `mode` that took `cpu` seconds to convert, written at `now`
  // (seconds of a steady clock), when conversion may take `share` of a core: the seconds the
  // next picture waits, until the averages hold again. After a quiet time the credit saved
  // lets pictures go at once, as every step of a fade after a still does; what was saved in
  // one mode is not spent in another, whose pictures start from none.
  double Spend(double now, std::size_t bytes, pc::DisplayMode mode, double cpu, double share);

 private:
  double bytesPerSecond_, burstSeconds_, cpuBurstSeconds_;
  double byteCredit_ = 0, cpuCredit_ = 0;
  double last_ = 0;  // when the last picture was written
  bool started_ = false;
  pc::DisplayMode mode_ = pc::DisplayMode::Text;  // the last picture's
};

}  // namespace host

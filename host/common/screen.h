// What the run loop asks of an edition's picture and keyboard: the window on the desktop, the
// canvas in the browser. The screen paces itself: OnFrame returns when the next frame may be made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace pc {
class Machine;
}

namespace host {

class Screen {
 public:
  virtual ~Screen() = default;
  // A fresh PC was switched on (at the start and at every restart for a scene key).
  virtual void PoweredOn(pc::Machine&) {}
  // Every finished frame: waits until it is due, then shows it unless the display would not.
  virtual void OnFrame(const pc::Frame& frame) = 0;
  // Answers waiting events without a frame (while the PC runs unseen); cheap.
  virtual void Pump() = 0;
  // Keys for the emulated keyboard since the last call, in order.
  virtual std::vector<pc::KeyCode> TakeKeys() = 0;
  virtual bool QuitRequested() const = 0;
  // Scene steps asked for since the last call: +1 for each Ctrl+PgDn, -1 for each Ctrl+PgUp.
  virtual int TakeSceneSteps() = 0;
  // While the PC runs unseen to a scene: where it is going ("" when it has arrived).
  virtual void SetSeeking(const std::string& target) = 0;
  // The virtual clock has jumped (the PC was restarted): the next frame is due at once.
  virtual void Resync() = 0;
};

// Whether two pictures of the same size are the same, byte for byte. (Emscripten's memcmp goes a
// byte at a time; there 16 bytes a step, as two 64-bit words.)
inline bool SamePixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
#ifdef __EMSCRIPTEN__
  const std::uint8_t* p = a.data();
  const std::uint8_t* q = b.data();
  std::size_t n = a.size();
  for (; n >= 16; n -= 16, p += 16, q += 16) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, p, 16);
    std::memcpy(y, q, 16);
    if ((x[0] ^ y[0]) | (x[1] ^ y[1])) return false;
  }
  return std::memcmp(p, q, n) == 0;
#else
  return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
#endif
}

// What a screen keeps of a frame to show it: the frame's description, and its pixels only when
// they differ from those kept (a held picture is not copied again). Returns whether they did.
inline bool KeepFrame(const pc::Frame& f, bool haveKept, pc::Frame* kept) {
  const bool samePicture = haveKept && f.width == kept->width && f.height == kept->height && SamePixels(f.rgb, kept->rgb);
  kept->number = f.number;
  kept->time = f.time;
  kept->duration = f.duration;
  kept->mode = f.mode;
  kept->width = f.width;
  kept->height = f.height;
  kept->aspectNum = f.aspectNum;
  kept->aspectDen = f.aspectDen;
  if (!samePicture) kept->rgb.assign(f.rgb.begin(), f.rgb.end());
  return !samePicture;
}

}  // namespace host

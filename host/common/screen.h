// What the run loop asks of an edition's picture and keyboard: the window on the desktop, the
// canvas in the browser. The screen paces itself: OnFrame returns when the next frame may be made.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/frame.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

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

// Whether two pictures are the same, byte for byte. (Emscripten's memcmp goes a byte at a time:
// there 64 bytes a step, in SIMD registers where the build has them, 64-bit words otherwise.)
inline bool SamePixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
#ifdef __EMSCRIPTEN__
  const std::uint8_t* p = a.data();
  const std::uint8_t* q = b.data();
  std::size_t n = a.size();
  for (; n >= 64; n -= 64, p += 64, q += 64) {
#ifdef __wasm_simd128__
    v128_t d = wasm_v128_xor(wasm_v128_load(p), wasm_v128_load(q));
    for (int k = 16; k < 64; k += 16) d = wasm_v128_or(d, wasm_v128_xor(wasm_v128_load(p + k), wasm_v128_load(q + k)));
    if (wasm_v128_any_true(d)) return false;
#else
    std::uint64_t x[8], y[8];
    std::memcpy(x, p, 64);
    std::memcpy(y, q, 64);
    std::uint64_t d = 0;
    for (int k = 0; k < 8; ++k) d |= x[k] ^ y[k];
    if (d) return false;
#endif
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

// What the run loop asks of an edition's picture and keyboard: the window on the desktop, the
// canvas in the browser. The screen paces itself: OnFrame returns when the next frame may be made.
#pragma once

#include <string>
#include <vector>

#include "host/common/asked.h"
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
  // What the PC waits for from the person now (told when it changes, at a frame).
  virtual void SetAsked(const Asked&) {}
};

// A frame's description, all but its pixels.
inline void KeepDescription(const pc::Frame& f, pc::Frame* kept) {
  kept->number = f.number;
  kept->time = f.time;
  kept->duration = f.duration;
  kept->mode = f.mode;
  kept->width = f.width;
  kept->height = f.height;
  kept->aspectNum = f.aspectNum;
  kept->aspectDen = f.aspectDen;
}

// What a screen keeps of a frame to show it: the frame's description, and its pixels only when
// they differ from those kept (a held picture is not copied again). Returns whether they did.
inline bool KeepFrame(const pc::Frame& f, bool haveKept, pc::Frame* kept) {
  const bool samePicture = haveKept && f.width == kept->width && f.height == kept->height && f.rgb == kept->rgb;
  KeepDescription(f, kept);
  if (!samePicture) kept->rgb.assign(f.rgb.begin(), f.rgb.end());
  return !samePicture;
}

}  // namespace host

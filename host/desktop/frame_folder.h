// The frames of a run as numbered PNG files in a folder (--frames): DIR/frame-NNNNNN.png, the
// frame's number since power-on, the same bytes WritePng gives.
//
// The caller's thread only compares each frame with the one before and copies a changed one into
// a queue bounded by its bytes (Add waits while it is full); encoders on several threads turn the
// pictures into PNG bytes, and a writer thread writes the files in frame order. A frame whose
// picture is the same as the one before gets the same bytes again without encoding. Each file is
// written under "<name>.partial" and renamed when complete, in frame order: a run that is killed
// leaves complete PNGs of a prefix of its frames, never half a PNG under a frame's name.
// A failed write (a full disk) stops the writing for good: the next Add or Finish reports it.
#pragma once

#include <memory>
#include <string>

#include "platform/frame.h"

namespace host {

class FrameFolder {
 public:
  // dir must exist. threads: encoders (0: one less than the cores this process may use).
  static std::unique_ptr<FrameFolder> Open(const std::string& dir, int threads = 0);
  ~FrameFolder();  // writes what is queued, as Finish, without reporting
  FrameFolder(const FrameFolder&) = delete;
  FrameFolder& operator=(const FrameFolder&) = delete;

  bool Add(const pc::Frame& frame, std::string* error);
  // Writes every queued frame; false with the first failure.
  bool Finish(std::string* error);

  // The file name of a frame.
  static std::string FileName(std::uint64_t number);

 private:
  struct Impl;
  explicit FrameFolder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host

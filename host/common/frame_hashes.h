// Frame fingerprints: one line per displayed frame, so that two builds or two machines can be
// compared frame by frame with diff.
//
// Line format (fields separated by one space, lines end in '\n', nothing else in the file):
//
//   <number> <time> <mode> <width>x<height> <hash>
//
//   number  the frame's count since power-on (pc::Frame::number), decimal
//   time    virtual time in picoseconds at which its last visible line was scanned out, decimal
//   mode    "text", "13h", "planar" or "vesa101"
//   hash    XXH64 with seed 0, as 16 lowercase hex digits, over width and height as 32-bit
//           little-endian words followed by the width*height*3 RGB bytes, top row first
//
// for example "91 1298418000000 13h 320x400 0f3e...(16 digits)". A frame's hash can be checked with
// xxhsum: the 8 size bytes and then the raw RGB bytes, piped into `xxhsum -H64`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/common/line_file.h"
#include "platform/frame.h"

namespace host {

// XXH64, streaming: Update any number of times, then Digest (which leaves the state usable).
class Xxh64 {
 public:
  explicit Xxh64(std::uint64_t seed = 0);
  void Update(const void* data, std::size_t size);
  std::uint64_t Digest() const;

  static std::uint64_t Of(const void* data, std::size_t size, std::uint64_t seed = 0);

 private:
  std::uint64_t acc_[4];
  std::uint64_t seed_;
  std::uint64_t total_ = 0;
  unsigned char buffer_[32];
  std::size_t buffered_ = 0;
};

// The hash field of a frame's line.
std::uint64_t FrameHash(const pc::Frame& frame);

// The mode field: "text", "13h", "planar" or "vesa101".
const char* FrameModeToken(pc::DisplayMode mode);

// A frame's whole line, without the line end (with its hash known, or computed).
std::string FrameHashLine(const pc::Frame& frame, std::uint64_t hash);
std::string FrameHashLine(const pc::Frame& frame);

// Writes the lines of a run into a file. Every line is complete when it is written, so a run that
// stops early (the destructor without Finish) leaves a valid prefix. A write that fails (disk full,
// for one) is reported and a regular file is removed: a list with holes would compare wrongly.
// Pipes and devices (/dev/stdout) are written like files and never removed.
// A frame the scan-out marks unchanged that follows the last frame written here (the next number,
// the same raster) has that frame's hash: its pixels are not hashed again.
class FrameHashWriter {
 public:
  static std::unique_ptr<FrameHashWriter> Open(const std::string& path, std::string* error);
  ~FrameHashWriter();
  FrameHashWriter(const FrameHashWriter&) = delete;
  FrameHashWriter& operator=(const FrameHashWriter&) = delete;

  bool Add(const pc::Frame& frame, std::string* error);
  // Flushes and closes the file; false (and the file removed) when that fails.
  bool Finish(std::string* error);

 private:
  explicit FrameHashWriter(std::unique_ptr<LineFile> file) : file_(std::move(file)) {}
  std::unique_ptr<LineFile> file_;
  bool haveLast_ = false;
  std::uint64_t lastNumber_ = 0, lastHash_ = 0;
  int lastWidth_ = 0, lastHeight_ = 0;
};

}  // namespace host

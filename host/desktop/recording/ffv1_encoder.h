// An FFV1 encoder for the master's one configuration: version 3, the range coder with its default
// state table, RGB through the reversible colour transform, slices with CRCs, every frame a key
// frame. It writes the same packets as FFmpeg's encoder with those settings, but codes each slice
// on its own, with buffers the size of what it writes, so that the slices of several frames can
// be coded at once on any threads.
//
// The stream's configuration record (FFmpeg's extradata) comes from FFmpeg: the encoder reads
// from it what it states (slice grid, quantisation tables, context counts) and refuses any record
// that asks for something it does not write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// The fields of an FFV1 configuration record (version 2 and later).
struct Ffv1Config {
  int version = 0;
  int microVersion = 0;
  int coder = 0;           // 0 Golomb-Rice, 1 range coder with the default states, 2 custom states
  int colorspace = 0;      // 0 YCbCr, 1 RGB
  int bitsPerSample = 0;
  bool chromaPlanes = false;
  int log2ChromaW = 0;
  int log2ChromaH = 0;
  bool transparency = false;
  int hSlices = 0;
  int vSlices = 0;
  // Per quantisation table set: five tables of 256 entries (indexed by a difference & 0xFF),
  // and the number of contexts they give.
  std::vector<std::array<std::array<std::int16_t, 256>, 5>> quantTables;
  std::vector<int> contextCounts;
  std::vector<bool> statesCoded;  // initial states other than the default
  int errorCorrection = 0;        // 1: slices end with a CRC
  int intra = 0;                  // 1: every frame is a key frame
};

// Reads a configuration record. false with *why when it is damaged (CRC) or malformed.
bool ParseFfv1Config(const std::uint8_t* data, std::size_t size, Ffv1Config* config, std::string* why);

// One thread's working memory for coding slices (context states and sample rows).
class Ffv1Scratch {
 public:
  Ffv1Scratch();
  ~Ffv1Scratch();
  Ffv1Scratch(const Ffv1Scratch&) = delete;
  Ffv1Scratch& operator=(const Ffv1Scratch&) = delete;

 private:
  friend class Ffv1Encoder;
  struct Data;
  std::unique_ptr<Data> d_;
};

class Ffv1Encoder {
 public:
  // An encoder for width x height pictures of the stream the record describes, coding every plane
  // with quantisation table set `tableSet`, and writing `sar` (0/1: unknown) into every slice.
  // nullptr with *why when the record is not one this encoder writes.
  static std::unique_ptr<Ffv1Encoder> Create(const std::uint8_t* record, std::size_t size,
                                             int width, int height, int tableSet, int sarNum,
                                             int sarDen, std::string* why);

  int width() const { return width_; }
  int height() const { return height_; }
  int slices() const { return config_.hSlices * config_.vSlices; }

  // Codes slice `index` (0 first: the one that carries the frame's key flag) of a picture of
  // rows of pixels of 4 bytes (blue, green, red, unused), `stride` bytes apart, and appends it
  // with its footer (size, status, CRC) to *out. A frame's packet is its slices in order. false
  // (and *out as it was) when the slice is too large for its 24-bit size field.
  bool EncodeSlice(const std::uint8_t* picture, std::ptrdiff_t stride, int index,
                   Ffv1Scratch& scratch, std::vector<std::uint8_t>* out) const;

  // The whole packet of a picture, slice after slice on this thread (empty when a slice is too
  // large).
  std::vector<std::uint8_t> EncodeFrame(const std::uint8_t* picture, std::ptrdiff_t stride,
                                        Ffv1Scratch& scratch) const;

 private:
  Ffv1Encoder() = default;

  Ffv1Config config_;
  int width_ = 0;
  int height_ = 0;
  int tableSet_ = 0;
  int sarNum_ = 0;
  int sarDen_ = 1;
};

}  // namespace host

// The recording's scaler: a native raster (720x400 text, 320x400 mode 13h and planar, 640x480
// VESA) onto the whole 4:3 recording raster by area coverage, as a VGA monitor spread every mode
// over the same tube.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Maps a native raster onto the recording raster by area coverage: each output pixel is the mean
// of the raster pixels under it, weighted by how much of it each one covers (a box filter at the
// output's resolution). Where the factor on an axis is an integer every output pixel lies inside
// one raster pixel and is an exact copy (nearest neighbour); elsewhere only output pixels that
// straddle a raster pixel edge are mixes, so every edge is at most one output pixel soft and every
// raster pixel keeps its true width. Mixing is done on the 8-bit sRGB values.
class AreaScaler {
 public:
  AreaScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

  int srcWidth() const { return srcW_; }
  int srcHeight() const { return srcH_; }

  // rgb: srcWidth*srcHeight*3 bytes. out: dstHeight rows of dstWidth pixels of 4 bytes
  // (blue, green, red, 0), `stride` bytes from one row to the next.
  void Scale(const std::uint8_t* rgb, std::uint8_t* out, std::ptrdiff_t stride);

  // One axis: output pixel i is the sum over its taps of weight * source pixel, weights in
  // 1/kOne summing to exactly kOne.
  static constexpr int kOne = 1 << 14;
  struct Tap {
    int first = 0;                 // first source pixel
    std::vector<int> weights;      // for first, first+1, ...
  };
  static std::vector<Tap> AxisTaps(int src, int dst);

 private:
  void ScaleRow(const std::uint8_t* src, std::uint16_t* dst) const;

  int srcW_, srcH_, dstW_, dstH_;
  std::vector<Tap> xTaps_, yTaps_;
  // Across a row, when no output pixel covers more than two raster pixels (any enlargement):
  // byte offsets of both and their weights.
  bool xPairs_ = false;
  std::vector<int> xA_, xB_;
  std::vector<std::uint32_t> xWa_, xWb_;
  std::vector<std::uint16_t> rows_;  // each source row scaled across: B, G, R, 0 in 8.8 fixed point
  std::vector<int> alias_;           // the scaled row that stands for each source row
};

}  // namespace host

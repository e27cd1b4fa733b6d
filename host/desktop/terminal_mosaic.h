// The show's pictures as character mosaics: each cell two colours and a block symbol (space,
// full block, halves, quadrants), from the mean colours of the cell's four quarters. Flat
// colours stay flat: a colour is the nearest the terminal has, never dithered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/desktop/terminal_layout.h"
#include "platform/frame.h"

namespace host {

enum class MosaicColours { Truecolour, Indexed256, Indexed16 };

class MosaicEncoder {
 public:
  // quadrants: the quarter blocks besides the halves (fonts without them get halves only).
  MosaicEncoder(MosaicColours colours, bool quadrants) : colours_(colours), quadrants_(quadrants) {}

  // The frame stretched over the layout's cells: the cells that differ from those drawn last
  // (every cell when `whole`, or after Forget or a new layout), as cursor moves, colours and
  // symbols. The attributes are reset at the end.
  void Draw(const pc::Frame& f, const PictureLayout& layout, bool whole, std::string* out);
  // What the terminal shows is not known (a write was cut short): the next picture is whole.
  void Forget() { sent_.clear(); }

  // The 256-colour and 16-colour palettes' nearest entries to a colour (0xRRGGBB).
  static int Nearest256(std::uint32_t rgb);
  static int Nearest16(std::uint32_t rgb);

 private:
  struct Cell {
    std::uint32_t fg = 0, bg = 0;  // 0xRRGGBB, or a palette index
    std::uint8_t mask = 0;          // quarters in fg: 1 top left, 2 top right, 4 bottom left, 8 bottom right
    bool operator==(const Cell&) const = default;
  };
  void MeanDots(const pc::Frame& f, int dotsW, int dotsH);
  Cell Choose(const std::uint32_t* d) const;
  std::uint32_t Quantize(std::uint32_t rgb);

  MosaicColours colours_;
  bool quadrants_;
  PictureLayout layout_;
  std::vector<std::uint32_t> dots_;  // 2 x 2 per cell, 0xRRGGBB
  std::vector<Cell> now_, sent_;
  std::vector<int> x0_, x1_;
  std::vector<std::uint32_t> sums_;
  // Quantized colours: a small cache, keyed by colour.
  std::vector<std::uint32_t> cacheKey_, cacheValue_;
};

}  // namespace host

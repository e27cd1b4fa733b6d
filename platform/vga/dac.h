// The VGA's DAC: 256 entries of three 6-bit levels, one address register for reads and writes.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Dac {
 public:
  void Reset();
  void WriteIndex(std::uint8_t v);  // port 3C8h
  void ReadIndex(std::uint8_t v);   // port 3C7h
  void WriteData(std::uint8_t v);   // port 3C9h
  std::uint8_t ReadData();          // port 3C9h
  std::uint8_t State() const;       // port 3C7h read: 00b after a write index, 11b after a read index
  std::uint8_t WriteIndexValue() const { return writeIndex_; }  // port 3C8h read
  void SetPelMask(std::uint8_t v) {
    if (v != pelMask_) wholeAt_ = ++version_;
    pelMask_ = v;
  }
  std::uint8_t PelMask() const { return pelMask_; }

  // Direct access for the BIOS (block loads, mode sets) and the scan-out.
  void Set(std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  const std::array<std::uint8_t, 3>& Entry(std::uint8_t index) const { return entries_[index]; }
  // The 8-bit RGB colour of a pixel value, after the PEL mask.
  std::uint32_t Rgb(std::uint8_t pixel) const { return rgb_[pixel & pelMask_]; }
  // The same colour with red in the low byte: the bytes R, G, B in memory order on every host.
  std::uint32_t Rgb24(std::uint8_t pixel) const { return le_[pixel & pelMask_]; }
  const std::uint32_t* Rgb24Table() const { return le_.data(); }
  // For each entry (before the PEL mask) eight dots of its colour: 24 bytes R, G, B, R, ... as
  // three words in memory order.
  const std::array<std::uint64_t, 3>* Rgb24x8Table() const { return dots_.data(); }
  // Moves on whenever a colour that a pixel value shows changes (an entry or the PEL mask).
  std::uint64_t Version() const { return version_; }

  // The entries whose colour changed after a version: all of them within lo..hi (none when
  // lo > hi), or possibly any (all: a reset or a PEL mask change since, or more changes than
  // the last 256 the DAC remembers).
  struct Changed {
    bool all = false;
    int lo = 256, hi = -1;
  };
  Changed ChangedSince(std::uint64_t version) const;

 private:
  void Store(std::uint8_t index);
  std::array<std::array<std::uint8_t, 3>, 256> entries_{};
  std::array<std::uint32_t, 256> rgb_{};  // cache: 0x00RRGGBB scaled to 8 bits
  std::array<std::uint32_t, 256> le_{};   // cache: 0x00BBGGRR
  std::array<std::array<std::uint64_t, 3>, 256> dots_{};  // cache: le_ eight times over
  std::uint64_t version_ = 0;
  std::uint64_t wholeAt_ = 0;             // the version of the last reset or PEL mask change
  std::array<std::uint8_t, 256> log_{};   // the entry each of the last 256 versions changed
  // The last answer of ChangedSince (lines of a frame mostly ask for the same versions).
  mutable std::uint64_t askedSince_ = ~std::uint64_t{0}, askedAt_ = 0;
  mutable Changed answer_;
  std::uint8_t writeIndex_ = 0;
  std::uint8_t readIndex_ = 0;
  std::uint8_t writeStep_ = 0;
  std::uint8_t readStep_ = 0;
  std::uint8_t pending_[3] = {0, 0, 0};
  bool lastWasRead_ = false;
  std::uint8_t pelMask_ = 0xFF;
};

}  // namespace pc

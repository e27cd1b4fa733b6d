// The real-mode address space: 20-bit linear addresses from segment:offset, 640 KB of RAM below
// the VGA's window, ROM above it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace pc {

inline constexpr std::uint32_t kRamBytes = 640 * 1024;

constexpr std::uint32_t Linear(std::uint16_t seg, std::uint16_t off) {
  return ((static_cast<std::uint32_t>(seg) << 4) + off) & 0xFFFFF;  // A20 off: wraps at 1 MB
}

class Memory {
 public:
  Memory() : ram_(std::make_unique<std::uint8_t[]>(kRamBytes)) {}
  bool IsRam(std::uint32_t linear) const { return linear < kRamBytes; }
  std::uint8_t& Ram(std::uint32_t linear) { return ram_[linear]; }
  std::uint8_t* RamPtr(std::uint32_t linear) { return ram_.get() + linear; }
  void Clear() { std::fill(ram_.get(), ram_.get() + kRamBytes, 0); }

 private:
  std::unique_ptr<std::uint8_t[]> ram_;
};

}  // namespace pc

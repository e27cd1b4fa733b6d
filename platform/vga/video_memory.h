// Video memory (plane p at plane offset a is byte 4a + p of one array) and the scan-out's line
// keys as arrays that begin on a cache line: a scan line's bytes then fall on the same cache-line
// boundaries in every run, whatever the heap held before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace pc {

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::size_t kAlign = 64;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign})); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{kAlign}); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

using AlignedBytes = std::vector<std::uint8_t, CacheLineAllocator<std::uint8_t>>;

}  // namespace pc

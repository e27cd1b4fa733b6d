/*
 * Gives each added frame a line with an XXH64 fingerprint, in the order of the calls.
 * FrameHashWriter::Add checks the raster, hashes it with FrameHash or reuses the last hash, and
 * hands the formatted line to a LineFile. Xxh64 collects bytes into 32-byte stripes across Update
 * calls, and Digest folds in the rest without changing the state. A writer comes from Open, and
 * Finish ends the list.
 */
#include "host/common/frame_hashes.h"


#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace host {

namespace {

// These are XXH64's own constants: another value would break the match with xxhsum.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// r must be 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian loads, whatever the host's byte order.
inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint32_t Load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t Round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = Rotl(acc, 31);
  return acc * kPrime1;
}

inline std::uint64_t Merge(std::uint64_t h, std::uint64_t acc) {
  h ^= Round(0, acc);
  return h * kPrime1 + kPrime4;
}

}  // namespace

Xxh64::Xxh64(std::uint64_t seed) : seed_(seed) {
  acc_[0] = seed + kPrime1 + kPrime2;
  acc_[1] = seed + kPrime2;
  acc_[2] = seed;
  acc_[3] = seed - kPrime1;
}

void Xxh64::Update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  // A stripe left unfinished by an earlier call is filled first. After 8 bytes, a call with 100
  // takes 24 to complete it, runs two whole stripes from the other 76 and keeps 12.
  if (buffered_ > 0) {
    const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < sizeof buffer_) return;
    for (int i = 0; i < 4; ++i) acc_[i] = Round(acc_[i], Load64(buffer_ + 8 * i));
    buffered_ = 0;
  }
  std::uint64_t a0 = acc_[0], a1 = acc_[1], a2 = acc_[2], a3 = acc_[3];
  while (size >= 32) {
    a0 = Round(a0, Load64(p));
    a1 = Round(a1, Load64(p + 8));
    a2 = Round(a2, Load64(p + 16));
    a3 = Round(a3, Load64(p + 24));
    p += 32;
    size -= 32;
  }
  acc_[0] = a0;
  acc_[1] = a1;
  acc_[2] = a2;
  acc_[3] = a3;
  // At most 31 bytes are left, so they fit the buffer.
  std::memcpy(buffer_, p, size);
  buffered_ = size;
}

std::uint64_t Xxh64::Digest() const {
  std::uint64_t h;
  if (total_ >= 32) {
    h = Rotl(acc_[0], 1) + Rotl(acc_[1], 7) + Rotl(acc_[2], 12) + Rotl(acc_[3], 18);
    for (int i = 0; i < 4; ++i) h = Merge(h, acc_[i]);
  } else {
    // Below 32 bytes no stripe was completed, so the accumulators carry no input and the seed
    // stands in for them.
    h = seed_ + kPrime5;
  }
  h += total_;
  const unsigned char* p = buffer_;
  std::size_t left = buffered_;
  // A 13-byte tail goes in as one 8-byte word, one 4-byte word and one single byte.
  while (left >= 8) {
    h ^= Round(0, Load64(p));
    h = Rotl(h, 27) * kPrime1 + kPrime4;
    p += 8;
    left -= 8;
  }
  if (left >= 4) {
    h ^= static_cast<std::uint64_t>(Load32(p)) * kPrime1;
    h = Rotl(h, 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  while (left > 0) {
    h ^= *p * kPrime5;
    h = Rotl(h, 11) * kPrime1;
    ++p;
    --left;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::uint64_t Xxh64::Of(const void* data, std::size_t size, std::uint64_t seed) {
  Xxh64 x(seed);
  x.Update(data, size);
  return x.Digest();
}

std::uint64_t FrameHash(const pc::Frame& frame) {
  unsigned char size[8];
  const auto w = static_cast<std::uint32_t>(frame.width);
  const auto h = static_cast<std::uint32_t>(frame.height);
  for (int i = 0; i < 4; ++i) {
    size[i] = static_cast<unsigned char>(w >> (8 * i));
    size[4 + i] = static_cast<unsigned char>(h >> (8 * i));
  }
  Xxh64 x;
  // The size goes in first, so a 320x200 and a 200x320 raster with the same bytes are different
  // input.
  x.Update(size, sizeof size);
  x.Update(frame.rgb.data(), frame.rgb.size());
  return x.Digest();
}

const char* FrameModeToken(pc::DisplayMode mode) {
  switch (mode) {
    case pc::DisplayMode::Text: return "text";
    case pc::DisplayMode::Mode13h: return "13h";
    case pc::DisplayMode::Planar: return "planar";
    case pc::DisplayMode::Vesa101: return "vesa101";
  }
  return "unknown";
}

std::string FrameHashLine(const pc::Frame& frame, std::uint64_t hash) {
  char line[128];
  // The longest line is 90 characters (two 20-digit numbers, a 7-character mode, two 11-character
  // sizes, 16 hex digits, 5 separators), so 128 cannot truncate it.
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %s %dx%d %016" PRIx64, frame.number,
                frame.time, FrameModeToken(frame.mode), frame.width, frame.height, hash);
  return line;
}

std::string FrameHashLine(const pc::Frame& frame) { return FrameHashLine(frame, FrameHash(frame)); }

std::unique_ptr<FrameHashWriter> FrameHashWriter::Open(const std::string& path,
                                                       std::string* error) {
  auto file = LineFile::Open(path, "the frame hashes", error);
  if (!file) return nullptr;
  return std::unique_ptr<FrameHashWriter>(new FrameHashWriter(std::move(file)));
}

FrameHashWriter::~FrameHashWriter() = default;

bool FrameHashWriter::Add(const pc::Frame& frame, std::string* error) {
  // Checked first, so a bad frame writes no line and leaves the remembered one as it was.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3) {
    *error = "frame " + std::to_string(frame.number) + " has " +
             std::to_string(frame.rgb.size()) + " bytes for a " + std::to_string(frame.width) +
             "x" + std::to_string(frame.height) + " raster";
    return false;
  }
  // The unchanged mark speaks of the frame just before, so a gap rules out reuse: if 91 was
  // written and 93 comes next, 93 is hashed even when marked.
  const bool held = frame.unchanged && haveLast_ && frame.number == lastNumber_ + 1 &&
                    frame.width == lastWidth_ && frame.height == lastHeight_;
  const std::uint64_t hash = held ? lastHash_ : FrameHash(frame);
  if (!file_->Write(FrameHashLine(frame, hash) + '\n', false, error)) return false;
  haveLast_ = true;
  lastNumber_ = frame.number;
  lastHash_ = hash;
  lastWidth_ = frame.width;
  lastHeight_ = frame.height;
  return true;
}

bool FrameHashWriter::Finish(std::string* error) { return file_->Finish(error); }

}  // namespace host

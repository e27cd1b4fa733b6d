// The DAC: its ports, with their one address register, and the colour tables kept for the scan-out.
#include "platform/vga/dac.h"

#include <algorithm>

namespace pc {
namespace {
// The top two bits are repeated at the bottom so that full scale stays full: 3Fh becomes FFh, 20h
// becomes 82h.
std::uint32_t Scale(std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); }
}  // namespace

void Dac::Reset() {
  const std::uint64_t version = version_;
  *this = Dac{};
  // The version carries on over the reset instead of restarting at 0, so a caller holding an older
  // one sees a change, and wholeAt_ makes ChangedSince answer "all" for it.
  version_ = wholeAt_ = version + 1;
  for (int i = 0; i < 256; ++i) Store(static_cast<std::uint8_t>(i));
}

void Dac::WriteIndex(std::uint8_t v) {
  writeIndex_ = v;
  writeStep_ = 0;
  // One address register: the next read comes from the entry before.
  readIndex_ = static_cast<std::uint8_t>(v - 1);
  readStep_ = 0;
  lastWasRead_ = false;
}

void Dac::ReadIndex(std::uint8_t v) {
  readIndex_ = v;
  readStep_ = 0;
  writeIndex_ = static_cast<std::uint8_t>(v + 1);
  writeStep_ = 0;
  lastWasRead_ = true;
}

void Dac::WriteData(std::uint8_t v) {
  pending_[writeStep_] = v & 0x3F;
  // An entry changes only on its third byte; a new index before that drops the pending levels. The
  // 8-bit index wraps from 255 to 0.
  if (++writeStep_ == 3) {
    entries_[writeIndex_] = {pending_[0], pending_[1], pending_[2]};
    Store(writeIndex_);
    writeStep_ = 0;
    ++writeIndex_;
  }
}

std::uint8_t Dac::ReadData() {
  const std::uint8_t v = entries_[readIndex_][readStep_];
  if (++readStep_ == 3) {
    readStep_ = 0;
    ++readIndex_;
  }
  return v;
}

std::uint8_t Dac::State() const { return lastWasRead_ ? 0x03 : 0x00; }

void Dac::Set(std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  entries_[index] = {static_cast<std::uint8_t>(r & 0x3F), static_cast<std::uint8_t>(g & 0x3F),
                     static_cast<std::uint8_t>(b & 0x3F)};
  Store(index);
}

void Dac::Store(std::uint8_t index) {
  const auto& e = entries_[index];
  const std::uint32_t rgb = (Scale(e[0]) << 16) | (Scale(e[1]) << 8) | Scale(e[2]);
  // Rewriting an entry with the same colour leaves the version alone, so nothing is redrawn for
  // it.
  if (rgb == rgb_[index]) return;
  rgb_[index] = rgb;
  const std::uint64_t c = Scale(e[0]) | (Scale(e[1]) << 8) | (Scale(e[2]) << 16);
  le_[index] = static_cast<std::uint32_t>(c);
  // Three bytes a dot don't divide eight: the first word ends with red and green of the third dot,
  // and the second starts with its blue (c >> 16).
  dots_[index] = {c | (c << 24) | (c << 48), (c >> 16) | (c << 8) | (c << 32) | (c << 56), (c >> 8) | (c << 16) | (c << 40)};
  log_[++version_ & 0xFF] = index;
}

Dac::Changed Dac::ChangedSince(std::uint64_t version) const {
  if (version >= version_) return {};
  // Resets and mask changes take a version without a log entry, so the log is read only when none
  // lies in the span.
  if (wholeAt_ > version || version_ - version > log_.size()) return {.all = true};
  if (askedSince_ != version) {
    askedSince_ = askedAt_ = version;
    answer_ = {};
  }
  // Only the versions since the last answer for the same starting version are new.
  for (std::uint64_t v = askedAt_ + 1; v <= version_; ++v) {
    const int index = log_[v & 0xFF];
    answer_.lo = std::min(answer_.lo, index);
    answer_.hi = std::max(answer_.hi, index);
  }
  askedAt_ = version_;
  return answer_;
}

}  // namespace pc

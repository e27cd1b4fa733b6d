// The lossless master (.mkv): FFV1 coded on every core by our own encoder, which writes FFmpeg's
// packets byte for byte (checked against this FFmpeg's encoder as a recording opens), or else by
// FFmpeg's own encoders; a picture shown again is written as the packet it gave before.
#pragma once

#include <cstddef>

struct AVCodecContext;

namespace host {

// The master's FFV1 settings on an FFmpeg encoder context before it is opened (size, time base
// and threads are the caller's). false when this FFmpeg's encoder lacks one of them.
bool SetMasterFfv1Options(AVCodecContext* enc);
// The quantisation table set those settings code every plane with (the larger context model).
constexpr int kMasterFfv1TableSet = 1;

}  // namespace host

// The delivery file's H.264 encoders and the parts they code: with cores enough two x264
// encoders code runs of frames at once, each part from a key frame on, and the parts' packets are
// written in frame order as one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/desktop/recording/frame_queue.h"

namespace host::recording {

// The delivery file in parts: a part ends, at the next picture that changed, once it holds this
// many bytes of changed pictures or this many frames, and never before x264's shortest interval
// between key frames. The queue takes two parts' worth, so that while one encoder finishes its
// part the next part is there for another; each encoder gets its pictures converted a few at a
// time, just ahead of it.
constexpr std::size_t kPartBytes = 48u << 20;
constexpr int kPartFrames = 1000;
constexpr int kMinPartFrames = 25;
constexpr int kConvertedAhead = 3;

// One H.264 encoder of the delivery file, the thread that feeds it its frames in order, and the
// parts it codes (one after another, each from a key frame on).
struct H264Encoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  std::thread thread;
  std::deque<Job> order;          // its frames not yet given to it
  std::deque<std::uint64_t> parts;  // the parts whose packets are still to come, in order
  int converted = 0;              // pictures converted for it and not yet given to it

  ~H264Encoder() {
    if (ctx) avcodec_free_context(&ctx);
    if (packet) av_packet_free(&packet);
  }
};

// A run of frames of the delivery file coded by one encoder.
struct Part {
  std::size_t encoder = 0;
  std::int64_t firstPts = 0;
  std::uint64_t frames = 0;     // frames in it so far
  bool closed = false;          // no more frames come
  std::uint64_t packets = 0;    // packets the encoder gave
  std::vector<AVPacket*> held;  // packets given before the part's turn to be written
};

}  // namespace host::recording

// The delivery file (.mp4): its lanes scale and convert pictures to 4:2:0, and its H.264
// encoders, each fed in frame order by a thread of its own, code the frames (in parts, two
// encoders at once, where there are cores enough); the packets go out in frame order as one
// stream, with the decoding times one encoder gives.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "host/desktop/cores.h"
#include "host/desktop/recording/session.h"

namespace host::recording {

const AVCodecContext* Session::SetupDelivery(int cores, std::string* error) {
  // x264 alone keeps about 5 of 15 cores busy: an encoder for every 6 cores, two at most (each
  // holds some 40 frames in its look-ahead, about 0.5 GB at 1440x1080).
  if (tuning.h264Encoders <= 0) tuning.h264Encoders = std::clamp(cores / 6, 1, 2);
  if (tuning.partFrames <= 0) tuning.partFrames = kPartFrames;
  const int laneCount = std::clamp(cores / 4, 1, 3);
  for (int i = 0; i < laneCount; ++i) {
    lanes.push_back(std::make_unique<Lane>());
    if (!OpenLane(*lanes.back(), std::max(1, cores / laneCount), error)) {
      Fail("", error);
      return nullptr;
    }
  }
  // One encoder: x264 picks its threads (one and a half per core). Several share that many.
  const int threads = tuning.h264Encoders == 1 ? 0 : std::max(1, cores * 3 / 2 / tuning.h264Encoders);
  for (int i = 0; i < tuning.h264Encoders; ++i) {
    encoders.push_back(std::make_unique<H264Encoder>());
    H264Encoder& e = *encoders.back();
    e.ctx = OpenEncoder(threads, error);
    e.packet = av_packet_alloc();
    if (!e.ctx || !e.packet) {
      Fail(e.ctx ? "out of memory" : "", error);
      return nullptr;
    }
  }
  // Parts join into one stream only if every encoder writes the same stream header.
  const AVCodecContext* first = encoders.front()->ctx;
  for (const auto& e : encoders)
    if (e->ctx->extradata_size != first->extradata_size || e->ctx->has_b_frames != first->has_b_frames ||
        std::memcmp(e->ctx->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0) {
      encoders.resize(1);
      break;
    }
  h264Delay = first->has_b_frames;
  return first;
}

// x264 "medium" at CRF 18, 4:2:0 in BT.709's limited range; in parts, each part's first frame an
// IDR picture.
bool Session::SetH264Options(AVCodecContext* enc, std::string* error) {
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_BT709;
  enc->colorspace = AVCOL_SPC_BT709;
  enc->color_range = AVCOL_RANGE_MPEG;
  bool options = av_opt_set(enc->priv_data, "preset", "medium", 0) >= 0 &&
                 av_opt_set(enc->priv_data, "profile", "high", 0) >= 0 &&
                 av_opt_set_double(enc->priv_data, "crf", 18, 0) >= 0;
  if (options && tuning.h264Encoders > 1) {
    // A part's first frame, asked for as a key frame, an IDR picture. Each encoder's look-ahead
    // gets the slice threads one encoder on every core would have (x264 gives one per six
    // frame threads).
    const std::string params = "lookahead-threads=" + std::to_string(std::max(1, UsableCores() * 3 / 2 / 6));
    options = av_opt_set_int(enc->priv_data, "forced-idr", 1, 0) >= 0 &&
              av_opt_set(enc->priv_data, "x264-params", params.c_str(), 0) >= 0;
  }
  if (!options) Note("this libx264 does not take the preset, profile and CRF", error);
  return options;
}

// A delivery lane: the oldest picture whose encoder has fewer than kConvertedAhead waiting,
// scaled and converted to 4:2:0.
void Session::ConvertForH264(Lane& lane) {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    auto next = work.end();
    wake.wait(lock, [&] {
      if (!failure.empty() || discarding) return true;
      next = std::find_if(work.begin(), work.end(), [&](const Picture& p) {
        return encoders[p.encoder]->converted < kConvertedAhead;
      });
      return next != work.end() || (stopping && work.empty());
    });
    if (!failure.empty() || discarding || next == work.end()) return;
    Picture job = std::move(*next);
    work.erase(next);
    H264Encoder& encoder = *encoders[job.encoder];
    ++encoder.converted;
    lock.unlock();
    const std::size_t bytes = job.pixels->rgb.size();
    AVFrame* picture = Convert(lane, *job.pixels);
    job.pixels.reset();
    lock.lock();
    if (!picture) return;
    queuedBytes -= bytes;
    prepared[job.seq] = picture;
    room.notify_all();
    turn.notify_all();
  }
}

// A delivery encoder's thread: its frames in order, a repeat as the picture before; at the end
// (not on a failure) it drains the encoder. With several encoders a frame is given only once
// the caller has handed on the next, so that the last frame of a part is known as such.
void Session::FeedH264(H264Encoder& encoder) {
  AVFrame* shown = nullptr;  // the picture of the last frame sent
  const bool inParts = encoders.size() > 1;
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    turn.wait(lock, [&] {
      if (!failure.empty() || discarding) return true;
      if (encoder.order.empty()) return stopping;
      const Job& next = encoder.order.front();
      if (inParts && next.seq + 1 >= queuedFrames && !stopping) return false;
      return !next.encoded || prepared.count(next.seq) > 0;
    });
    if (!failure.empty() || discarding) break;
    if (encoder.order.empty()) {
      lock.unlock();
      const int ret = avcodec_send_frame(encoder.ctx, nullptr);
      if (ret < 0) Note("encoding failed: " + AvError(ret), nullptr);
      else DrainH264(encoder, true);
      lock.lock();
      break;
    }
    Job job = std::move(encoder.order.front());
    encoder.order.pop_front();
    --queuedJobs;
    if (job.encoded) {
      auto it = prepared.find(job.seq);
      av_frame_free(&shown);
      shown = it->second;
      prepared.erase(it);
      --encoder.converted;
      wake.notify_all();
    }
    room.notify_all();
    if (!shown) {
      NoteLocked("a repeated frame came first", nullptr);
      break;
    }
    lock.unlock();
    shown->pts = job.pts;
    // A part starts with a key frame, from which no frame refers back, and ends with a P-frame
    // (never a key frame of x264's own just before the next part's).
    shown->pict_type = job.key ? AV_PICTURE_TYPE_I : job.lastOfPart ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(encoder.ctx, shown);
    const bool ok = ret < 0 ? Note("encoding failed: " + AvError(ret), nullptr)
                            : DrainH264(encoder, false);
    lock.lock();
    if (!ok) break;
  }
  av_frame_free(&shown);
}

AVFrame* Session::Convert(Lane& lane, const Pixels& pixels) {
  AVFrame* p = av_frame_alloc();
  if (!p) {
    Note("out of memory", nullptr);
    return nullptr;
  }
  p->format = AV_PIX_FMT_YUV420P;
  p->width = width;
  p->height = height;
  const int ret = av_frame_get_buffer(p, 0);
  if (ret < 0) {
    av_frame_free(&p);
    Note(AvError(ret), nullptr);
    return nullptr;
  }
  lane.ScalerFor(pixels, width, height)
      .Scale(pixels.Raster(lane.raster), lane.bgr0.data(), static_cast<std::ptrdiff_t>(width) * 4);
  const std::uint8_t* src[1] = {lane.bgr0.data()};
  const int srcStride[1] = {width * 4};
  sws_scale(lane.sws, src, srcStride, 0, height, p->data, p->linesize);
  return p;
}

bool Session::DrainH264(H264Encoder& encoder, bool flushing) {
  for (;;) {
    const int ret = avcodec_receive_packet(encoder.ctx, encoder.packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      if (ret == AVERROR(EAGAIN) && flushing) return Note("the encoder stalled while draining", nullptr);
      return true;
    }
    if (ret < 0) return Note("encoding failed: " + AvError(ret), nullptr);
    std::lock_guard<std::mutex> lock(mu);
    if (!TakeH264Packet(encoder, encoder.packet)) return false;
  }
}

void Session::CloseLastPart(bool more) {
  // Under mu. Its last frame has not been given to its encoder yet (the encoder threads wait for
  // the frame after it): with a part to follow, it is to be a P-frame.
  Part& part = parts.back();
  part.closed = true;
  H264Encoder& encoder = *encoders[part.encoder];
  if (more && !encoder.order.empty() && encoder.order.back().seq + 1 == queuedFrames)
    encoder.order.back().lastOfPart = true;
  if (part.packets == part.frames) {  // every packet in already
    encoder.parts.pop_back();
    WriteFinishedParts();
  }
}

bool Session::TakeH264Packet(H264Encoder& encoder, AVPacket* packet) {
  // Under mu. x264 gives a part's packets in decoding order, all before those of its next part
  // (which starts with a key frame); the part whose turn it is is written at once, a later one
  // is held until the parts before it are written.
  if (encoder.parts.empty()) {
    av_packet_unref(packet);
    return NoteLocked("an encoder gave more packets than frames", nullptr);
  }
  const std::uint64_t number = encoder.parts.front();
  Part& part = parts[number - firstPart];
  const auto later = std::next(encoder.parts.begin());
  if (packet->pts < part.firstPts ||
      (later != encoder.parts.end() && packet->pts >= parts[*later - firstPart].firstPts)) {
    av_packet_unref(packet);
    return NoteLocked("an encoder gave a frame outside its part", nullptr);
  }
  if (++part.packets == part.frames && part.closed) encoder.parts.pop_front();
  if (number != firstPart) {
    AVPacket* held = av_packet_alloc();
    if (!held) return NoteLocked("out of memory", nullptr);
    av_packet_move_ref(held, packet);
    part.held.push_back(held);
    return true;
  }
  if (!WriteH264(packet)) return false;
  return WriteFinishedParts();
}

bool Session::WriteFinishedParts() {
  // Under mu. Parts complete in turn: the next one's held packets follow.
  while (!parts.empty() && parts.front().closed && parts.front().packets == parts.front().frames) {
    parts.pop_front();
    ++firstPart;
    if (parts.empty()) break;
    for (AVPacket*& held : parts.front().held) {
      const bool ok = WriteH264(held);
      av_packet_free(&held);
      if (!ok) return false;
    }
    parts.front().held.clear();
  }
  return true;
}

bool Session::WriteH264(AVPacket* packet) {
  // Under mu. Decoding times as one encoder gives them: after its first few (before the first
  // frame's time), each packet's is the time of the frame h264Delay frames before it.
  if (packetsWritten >= static_cast<std::uint64_t>(h264Delay)) {
    if (frameTimes.empty()) return NoteLocked("an encoder gave more packets than frames", nullptr);
    packet->dts = frameTimes.front();
    frameTimes.pop_front();
  }
  if (packet->dts > packet->pts) return NoteLocked("a packet would be decoded after its time", nullptr);
  ++packetsWritten;
  // Each packet takes the length of its own frame.
  auto it = durations.find(packet->pts);
  if (it != durations.end()) {
    packet->duration = it->second;
    durations.erase(it);
  }
  return Write(packet, nullptr);
}

}  // namespace host::recording

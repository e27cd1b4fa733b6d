// The lossless master's lanes: our FFV1 encoder's slices on every lane, or FFmpeg's encoders one
// a lane, and the packets written in frame order, a picture shown again as its packet again.
#include "host/desktop/recording/master.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "host/desktop/recording/session.h"

namespace host {

bool SetMasterFfv1Options(AVCodecContext* enc) {
  enc->pix_fmt = AV_PIX_FMT_BGR0;
  enc->color_primaries = AVCOL_PRI_BT709;
  enc->color_trc = AVCOL_TRC_IEC61966_2_1;
  enc->colorspace = AVCOL_SPC_RGB;
  enc->color_range = AVCOL_RANGE_JPEG;
  enc->level = 3;
  enc->gop_size = 1;
  enc->thread_type = FF_THREAD_SLICE;
  enc->slices = 24;  // independent slices, coded in parallel
  enc->flags |= AV_CODEC_FLAG_BITEXACT;
  // The range coder with its default states and the larger context model (quantisation table
  // set kMasterFfv1TableSet): about a third smaller than Golomb-Rice on the show's pictures, at
  // much the same speed.
  return av_opt_set_int(enc->priv_data, "slicecrc", 1, 0) >= 0 &&
         av_opt_set(enc->priv_data, "coder", "range_def", 0) >= 0 &&
         av_opt_set_int(enc->priv_data, "context", 1, 0) >= 0;
}

namespace recording {

// The master's settings on one of the recording's FFV1 encoders.
bool Session::SetFfv1Options(AVCodecContext* enc, std::string* error) {
  const bool options = SetMasterFfv1Options(enc);
  if (!options) Note("this FFV1 encoder lacks slice CRCs or the range coder", error);
  return options;
}

namespace {

// Whether our FFV1 encoder writes what FFmpeg's does for a small picture with flat, graded and
// noisy parts, both set up from FFmpeg's configuration record: the check that this FFmpeg's
// encoder is the one ours follows.
bool SameSmallPacketAsFfmpeg() {
  constexpr int kW = 96, kH = 72;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> enc(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!enc || !frame || !packet) return false;
  enc->width = kW;
  enc->height = kH;
  enc->sample_aspect_ratio = {1, 1};
  enc->time_base = {1, 1000};
  enc->thread_count = 1;
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!SetMasterFfv1Options(enc.get()) || avcodec_open2(enc.get(), codec, nullptr) < 0) return false;
  frame->format = enc->pix_fmt;
  frame->width = kW;
  frame->height = kH;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  std::uint32_t noise = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
      noise = noise * 1664525u + 1013904223u;
      const bool flat = y < kH / 3, graded = x < kW / 2;
      p[0] = static_cast<std::uint8_t>(flat ? 40 : graded ? x * 5 : noise >> 24);
      p[1] = static_cast<std::uint8_t>(flat ? 200 : graded ? y * 3 : noise >> 16);
      p[2] = static_cast<std::uint8_t>(flat ? 40 : graded ? x + y : noise >> 8);
      p[3] = 0;
    }
  frame->pts = 0;
  if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_receive_packet(enc.get(), packet.get()) < 0)
    return false;
  std::string why;
  auto ours = Ffv1Encoder::Create(enc->extradata, static_cast<std::size_t>(enc->extradata_size), kW, kH,
                                  kMasterFfv1TableSet, 0, 1, &why);
  if (!ours) return false;
  Ffv1Scratch scratch;
  const std::vector<std::uint8_t> mine = ours->EncodeFrame(frame->data[0], frame->linesize[0], scratch);
  return mine.size() == static_cast<std::size_t>(packet->size) &&
         std::memcmp(mine.data(), packet->data, mine.size()) == 0;
}

}  // namespace

// The master: our FFV1 encoder on every lane when it writes this FFmpeg's stream, with an FFmpeg
// encoder (never given a frame) for the stream header; otherwise FFmpeg's encoders themselves.
// Returns the encoder whose parameters the stream takes (`header`, when ours codes the frames).
const AVCodecContext* Session::SetupMaster(int cores, EncoderPtr& header, std::string* error) {
  header.reset(OpenEncoder(1, error));
  if (!header) {
    Fail("", error);
    return nullptr;
  }
  if (!SetupNativeMaster(header.get())) header.reset();
  if (native) {
    for (int i = 0; i < cores; ++i) lanes.push_back(std::make_unique<Lane>());
    // Pictures under way at once: enough for every lane to find a slice, within 96 MB.
    const std::size_t pictureBytes = static_cast<std::size_t>(width) * height * 4;
    maxFlights = std::clamp<std::size_t>((96u << 20) / pictureBytes, 2, 6);
    return header.get();
  }
  // FFmpeg's FFV1 encoder zeroes a buffer for its largest possible packet on its first frame:
  // about 157 bytes per pixel (245 MB at 1440x1080, four times that at 2880x2160). The lanes'
  // encoders get 1 GiB between them.
  const std::uint64_t perEncoder = 157ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const int laneCount = std::clamp(static_cast<int>((std::uint64_t{1} << 30) / perEncoder), 1, std::clamp(cores / 4, 1, 4));
  for (int i = 0; i < laneCount; ++i) {
    lanes.push_back(std::make_unique<Lane>());
    if (!OpenLane(*lanes.back(), std::max(1, cores / laneCount), error)) {
      Fail("", error);
      return nullptr;
    }
  }
  // Lanes take turns only if their streams are interchangeable.
  const AVCodecContext* first = lanes.front()->enc;
  for (const auto& lane : lanes) {
    if (lane->enc->extradata_size != first->extradata_size ||
        (first->extradata_size > 0 &&
         std::memcmp(lane->enc->extradata, first->extradata,
                     static_cast<std::size_t>(first->extradata_size)) != 0)) {
      lanes.resize(1);
      break;
    }
  }
  return first;
}

bool Session::SetupNativeMaster(const AVCodecContext* header) {
  // The lanes' pictures carry no aspect ratio (0/1), and FFV1 writes the picture's into every slice.
  std::string why;
  native = Ffv1Encoder::Create(header->extradata, static_cast<std::size_t>(std::max(0, header->extradata_size)),
                               width, height, kMasterFfv1TableSet, 0, 1, &why);
  if (native && !SameSmallPacketAsFfmpeg()) {
    native.reset();
    why = "its packets differ from ours";
  }
  if (!native)
    std::fprintf(stderr, "note: the master is coded by FFmpeg's own FFV1 encoder (%s): slower, and far more memory\n",
                 why.c_str());
  return native != nullptr;
}

// A lane of the master with FFmpeg's encoder: takes the next picture, scales and encodes it.
void Session::WorkOnMaster(Lane& lane) {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    wake.wait(lock, [&] { return !work.empty() || stopping; });
    if (!failure.empty() || discarding || work.empty()) return;
    Picture job = std::move(work.front());
    work.pop_front();
    lock.unlock();
    const std::size_t bytes = job.pixels->rgb.size();
    const bool scaled = ScaleForMaster(lane, *job.pixels);
    job.pixels.reset();
    {
      std::lock_guard<std::mutex> relock(mu);
      queuedBytes -= bytes;
    }
    room.notify_all();
    AVPacket* packet = scaled ? EncodeMaster(lane, job.pts) : nullptr;
    lock.lock();
    if (!packet) return;
    ready[job.seq] = packet;
    WriteMaster();
  }
}

// A lane of the master with our encoder: codes the next slice of the oldest picture that has
// one left, or else scales the next picture (while fewer than maxFlights are under way). The
// lane that finishes a picture's last slice joins its slices into the frame's packet.
void Session::WorkOnSlices() {
  Ffv1Scratch scratch;
  const int sliceCount = native->slices();
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    Flight* flight = nullptr;
    int slice = -1;
    Picture job;
    wake.wait(lock, [&] {
      if (!failure.empty() || discarding) return true;
      for (const auto& f : flights)
        if (f->scaled && f->nextSlice < sliceCount) return true;
      if (!work.empty() && flights.size() < maxFlights) return true;
      return stopping && work.empty() && flights.empty();
    });
    if (!failure.empty() || discarding) return;
    for (const auto& f : flights)
      if (f->scaled && f->nextSlice < sliceCount) {
        flight = f.get();
        slice = flight->nextSlice++;
        break;
      }
    if (!flight) {
      if (work.empty() || flights.size() >= maxFlights) return;  // everything is done
      job = std::move(work.front());
      work.pop_front();
      auto f = std::make_unique<Flight>();
      f->seq = job.seq;
      f->pts = job.pts;
      f->slices.resize(static_cast<std::size_t>(sliceCount));
      if (!sparePictures.empty()) {
        f->picture = std::move(sparePictures.back());
        sparePictures.pop_back();
      }
      flight = f.get();
      flights.push_back(std::move(f));
    }
    lock.unlock();

    if (slice < 0) {
      // A scaler from the pool (as many as pictures under way, not one per lane).
      const std::size_t bytes = job.pixels->rgb.size();
      std::unique_ptr<AreaScaler> scaler;
      {
        std::lock_guard<std::mutex> relock(mu);
        for (auto it = scalers.begin(); it != scalers.end(); ++it)
          if ((*it)->srcWidth() == job.pixels->width && (*it)->srcHeight() == job.pixels->height) {
            scaler = std::move(*it);
            scalers.erase(it);
            break;
          }
      }
      if (!scaler) scaler = std::make_unique<AreaScaler>(job.pixels->width, job.pixels->height, width, height);
      flight->picture.resize(static_cast<std::size_t>(width) * height * 4);
      scaler->Scale(job.pixels->rgb.data(), flight->picture.data(), static_cast<std::ptrdiff_t>(width) * 4);
      job.pixels.reset();
      lock.lock();
      scalers.push_back(std::move(scaler));
      if (scalers.size() > maxFlights) scalers.erase(scalers.begin());
      queuedBytes -= bytes;
      flight->scaled = true;
      room.notify_all();
      wake.notify_all();
      continue;
    }

    std::vector<std::uint8_t> coded;
    const bool ok = native->EncodeSlice(flight->picture.data(), static_cast<std::ptrdiff_t>(width) * 4,
                                        slice, scratch, &coded);
    lock.lock();
    if (!ok) {
      NoteLocked("a slice of frame " + std::to_string(flight->seq) + " is too large for FFV1", nullptr);
      return;
    }
    flight->slices[static_cast<std::size_t>(slice)] = std::move(coded);
    if (++flight->slicesDone < sliceCount) continue;
    // The frame's packet: its slices in order, a key frame at the picture's time.
    std::size_t size = 0;
    for (const auto& c : flight->slices) size += c.size();
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
      av_packet_free(&packet);
      NoteLocked("out of memory", nullptr);
      return;
    }
    std::uint8_t* at = packet->data;
    for (const auto& c : flight->slices) {
      std::memcpy(at, c.data(), c.size());
      at += c.size();
    }
    packet->pts = packet->dts = flight->pts;
    packet->flags |= AV_PKT_FLAG_KEY;
    ready[flight->seq] = packet;
    for (auto it = flights.begin(); it != flights.end(); ++it)
      if (it->get() == flight) {
        sparePictures.push_back(std::move((*it)->picture));
        flights.erase(it);
        break;
      }
    WriteMaster();
    wake.notify_all();
  }
}

bool Session::ScaleForMaster(Lane& lane, const Pixels& pixels) {
  // The encoder may still hold the last picture: then a new one (nothing to copy, every pixel
  // is drawn anew).
  AVFrame* p = lane.picture;
  if (!p->buf[0] || !av_frame_is_writable(p)) {
    av_frame_unref(p);
    p->format = lane.enc->pix_fmt;
    p->width = width;
    p->height = height;
    const int ret = av_frame_get_buffer(p, 0);
    if (ret < 0) return Note(AvError(ret), nullptr);
  }
  lane.ScalerFor(pixels, width, height).Scale(pixels.rgb.data(), p->data[0], p->linesize[0]);
  return true;
}

AVPacket* Session::EncodeMaster(Lane& lane, std::int64_t pts) {
  lane.picture->pts = pts;
  int ret = avcodec_send_frame(lane.enc, lane.picture);
  if (ret < 0) {
    Note("encoding failed: " + AvError(ret), nullptr);
    return nullptr;
  }
  // Every frame is a key frame: one packet for each, at once.
  ret = avcodec_receive_packet(lane.enc, lane.packet);
  if (ret < 0) {
    Note(ret == AVERROR(EAGAIN) ? std::string("the FFV1 encoder held a frame back")
                                : "encoding failed: " + AvError(ret),
         nullptr);
    return nullptr;
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    Note("out of memory", nullptr);
    return nullptr;
  }
  av_packet_move_ref(packet, lane.packet);
  return packet;
}

void Session::WriteMaster() {
  // Under mu: the packets whose turn it is, in frame order. A picture shown before gives the same
  // packet as it did then (FFV1 codes every frame on its own), written again at its frame's time.
  while (!order.empty() && failure.empty()) {
    const Job& job = order.front();
    AVPacket* packet = nullptr;
    if (job.encoded) {
      auto it = ready.find(job.seq);
      if (it == ready.end()) return;
      packet = it->second;
      ready.erase(it);
      AVPacket*& keep = kept[job.seq];
      keep = av_packet_clone(packet);
      if (!keep) {
        kept.erase(job.seq);
        av_packet_free(&packet);
        NoteLocked("out of memory", nullptr);
        return;
      }
    } else {
      auto it = kept.find(job.source);
      if (it == kept.end()) {
        NoteLocked("frame " + std::to_string(job.seq) + " repeats a picture that was not kept", nullptr);
        return;
      }
      packet = av_packet_clone(it->second);
      if (!packet) {
        NoteLocked("out of memory", nullptr);
        return;
      }
      const std::int64_t shift = job.pts - it->second->pts;
      packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    }
    packet->duration = job.duration;
    const bool ok = Write(packet, nullptr);
    av_packet_free(&packet);
    if (!ok) return;
    for (std::uint64_t seq : job.forget) {
      auto it = kept.find(seq);
      if (it == kept.end()) continue;
      av_packet_free(&it->second);
      kept.erase(it);
    }
    order.pop_front();
    room.notify_all();
  }
}

}  // namespace recording
}  // namespace host

/*
 * Encodes timed RGB frames through FFmpeg into a lossless .mkv or an H.264 .mp4. The caller's
 * thread stamps each accepted frame with a time and copies it into a bounded queue. Lane threads
 * take frames from that queue, resize them by area coverage, encode them and hand the packets to
 * one shared muxer. The first error from either side is kept, stops the lanes and comes back from
 * the caller's next call. Output goes to a partial file, which gets its final name only when
 * finishing succeeds.
 */
#include "host/desktop/recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace host {

// ---------------------------------------------------------------------------------------------
// AreaScaler

std::vector<AreaScaler::Tap> AreaScaler::AxisTaps(int src, int dst) {
  // Source pixel j spans [j*dst, (j+1)*dst) and output pixel i spans [i*src, (i+1)*src), both
  // in units of 1/(src*dst) of the axis, so every overlap is an exact integer.
  std::vector<Tap> taps(static_cast<std::size_t>(dst));
  // With src 3 and dst 2, output pixel 0 spans [0, 3), while source pixels 0 and 1 span [0, 2) and
  // [2, 4). The overlaps are 2 and 1, so the weights are two thirds and one third of kOne.
  for (int i = 0; i < dst; ++i) {
    const std::int64_t lo = static_cast<std::int64_t>(i) * src;
    const std::int64_t hi = lo + src;
    const int first = static_cast<int>(lo / dst);
    // hi is exclusive. Without the -1, a span ending exactly on a source pixel's edge would gain a
    // tap of zero overlap, and the last output pixel would reach past the end of the source.
    const int last = static_cast<int>((hi - 1) / dst);
    Tap& t = taps[static_cast<std::size_t>(i)];
    t.first = first;
    int sum = 0;
    std::size_t largest = 0;
    for (int j = first; j <= last; ++j) {
      const std::int64_t overlap = std::min<std::int64_t>(hi, static_cast<std::int64_t>(j + 1) * dst) -
                                   std::max<std::int64_t>(lo, static_cast<std::int64_t>(j) * dst);
      const int w = static_cast<int>((overlap * kOne + src / 2) / src);
      t.weights.push_back(w);
      sum += w;
      if (w > t.weights[largest]) largest = t.weights.size() - 1;
    }
    // The weights must add up to exactly kOne, or flat areas would change shade. With src 3 and
    // dst 1 and kOne at 16384, three weights of 5461 make 16383, and the missing 1 goes to the
    // first of them, since the search for the largest keeps the earlier of equals.
    t.weights[largest] += kOne - sum;  // rounding leftovers go to the main contributor
  }
  return taps;
}

AreaScaler::AreaScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcW_(srcWidth),
      srcH_(srcHeight),
      dstW_(dstWidth),
      dstH_(dstHeight),
      xTaps_(AxisTaps(srcWidth, dstWidth)),
      yTaps_(AxisTaps(srcHeight, dstHeight)),
      rows_(static_cast<std::size_t>(srcHeight) * dstWidth * 4),
      alias_(static_cast<std::size_t>(srcHeight)) {
  // When the width does not shrink, an output pixel is no wider than a source pixel and touches at
  // most two of them. That case gets flat offset and weight arrays, so that the row loop needs no
  // inner loop.
  xPairs_ = std::all_of(xTaps_.begin(), xTaps_.end(), [](const Tap& t) { return t.weights.size() <= 2; });
  if (xPairs_) {
    for (const Tap& t : xTaps_) {
      xA_.push_back(t.first * 3);
      // A lone tap repeats its own offset with weight 0, so the two-tap loop never reads beyond
      // the row at the right edge.
      xB_.push_back(t.weights.size() == 2 ? (t.first + 1) * 3 : t.first * 3);
      xWa_.push_back(static_cast<std::uint32_t>(t.weights[0]));
      xWb_.push_back(t.weights.size() == 2 ? static_cast<std::uint32_t>(t.weights[1]) : 0);
    }
  }
}

// Also turns the channel order round: RGB bytes come in, and blue, green, red and a zero filler go
// out, which is the BGR0 layout both encoding paths start from.
void AreaScaler::ScaleRow(const std::uint8_t* __restrict src, std::uint16_t* __restrict d) const {
  // Sums reach kOne * 255; 8 fractional bits are kept. A single tap (weight kOne) is exact.
  if (xPairs_) {
    for (int x = 0; x < dstW_; ++x, d += 4) {
      const std::uint8_t* a = src + xA_[static_cast<std::size_t>(x)];
      const std::uint8_t* b = src + xB_[static_cast<std::size_t>(x)];
      const std::uint32_t wa = xWa_[static_cast<std::size_t>(x)];
      const std::uint32_t wb = xWb_[static_cast<std::size_t>(x)];
      // Weights carry 14 fractional bits, so a shift by 6 leaves 8, and the 32 rounds to nearest.
      // Full white gives 16384 * 255 >> 6 = 65280, which still fits in 16 bits.
      d[0] = static_cast<std::uint16_t>((wa * a[2] + wb * b[2] + 32) >> 6);
      d[1] = static_cast<std::uint16_t>((wa * a[1] + wb * b[1] + 32) >> 6);
      d[2] = static_cast<std::uint16_t>((wa * a[0] + wb * b[0] + 32) >> 6);
      d[3] = 0;
    }
    return;
  }
  for (int x = 0; x < dstW_; ++x, d += 4) {
    const Tap& t = xTaps_[static_cast<std::size_t>(x)];
    const std::uint8_t* p = src + static_cast<std::size_t>(t.first) * 3;
    std::uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (std::size_t k = 0; k < t.weights.size(); ++k, p += 3) {
      const auto w = static_cast<std::uint32_t>(t.weights[k]);
      s0 += w * p[0];
      s1 += w * p[1];
      s2 += w * p[2];
    }
    d[0] = static_cast<std::uint16_t>((s2 + 32) >> 6);
    d[1] = static_cast<std::uint16_t>((s1 + 32) >> 6);
    d[2] = static_cast<std::uint16_t>((s0 + 32) >> 6);
    d[3] = 0;
  }
}

// The input is tightly packed, srcW_ * 3 bytes per row, while the output stride may include
// padding. Intermediate rows live in members, so one scaler must not be used by two threads at
// once.
void AreaScaler::Scale(const std::uint8_t* rgb, std::uint8_t* out, std::ptrdiff_t stride) {
  const std::size_t srcRowBytes = static_cast<std::size_t>(srcW_) * 3;
  const std::size_t rowLen = static_cast<std::size_t>(dstW_) * 4;
  // Across first, once per source row; double-scanned rasters repeat every row.
  for (int y = 0; y < srcH_; ++y) {
    const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * srcRowBytes;
    int& r = alias_[static_cast<std::size_t>(y)];
    if (y > 0 && std::memcmp(src, src - srcRowBytes, srcRowBytes) == 0) {
      // Copying the alias of the row above, not its index, makes a whole run of equal rows point
      // at the first one. Only that row's slot in rows_ is filled; the others keep stale data and
      // must be reached through alias_.
      r = alias_[static_cast<std::size_t>(y - 1)];
    } else {
      r = y;
      ScaleRow(src, rows_.data() + static_cast<std::size_t>(y) * rowLen);
    }
  }
  auto row = [&](int y) {
    return rows_.data() + static_cast<std::size_t>(alias_[static_cast<std::size_t>(y)]) * rowLen;
  };
  // Then down: every output row mixes the scaled rows under it.
  const std::size_t n = rowLen;
  for (int y = 0; y < dstH_; ++y) {
    const Tap& t = yTaps_[static_cast<std::size_t>(y)];
    std::uint8_t* __restrict o = out + y * stride;
    if (t.weights.size() == 1) {
      const std::uint16_t* __restrict a = row(t.first);
      // A single tap has weight kOne, so this is the general formula with the common factor of
      // 16384 taken out.
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>((a[i] + 128u) >> 8);
    } else if (t.weights.size() == 2) {
      const std::uint16_t* __restrict a = row(t.first);
      const std::uint16_t* __restrict b = row(t.first + 1);
      const auto wa = static_cast<std::uint32_t>(t.weights[0]);
      const auto wb = static_cast<std::uint32_t>(t.weights[1]);
      // The rows carry 8 fractional bits and the weights 14, hence the shift by 22 with 1 << 21 as
      // one half. The largest sum, 16384 * 65280 = 1069547520, leaves room for the rounding term
      // in 32 bits.
      for (std::size_t i = 0; i < n; ++i)
        o[i] = static_cast<std::uint8_t>((wa * a[i] + wb * b[i] + (1u << 21)) >> 22);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          sum += static_cast<std::uint32_t>(t.weights[k]) * row(t.first + static_cast<int>(k))[i];
        o[i] = static_cast<std::uint8_t>((sum + (1u << 21)) >> 22);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// VideoRecorder

namespace {

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// A dot before the last slash belongs to a directory: "a.b/clip" gives an empty string,
// "a.b/clip.MP4" gives ".mp4". Only ASCII letters are lowered, whatever the locale.
std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// The nominal rate given to the encoders (rate control, H.264 level): the 70 Hz modes' rate.
constexpr AVRational kNominalRate = {125875, 1796};
constexpr int kMaxWidth = 7680;
constexpr int kMaxHeight = 5760;

// av_rescale_rnd keeps the intermediate product from overflowing 64 bits, which a plain
// multiplication of picoseconds by the tick rate could do.
std::int64_t PicosToTicks(pc::Picos ps) {
  return av_rescale_rnd(static_cast<std::int64_t>(ps), VideoRecorder::kTicksPerSecond,
                        static_cast<std::int64_t>(pc::kPicosPerSecond), AV_ROUND_NEAR_INF);
}

}  // namespace

// A frame on its way from the caller to an encoding lane: a copy of its pixels.
struct Job {
  // In ticks from the first frame. It also identifies the frame in order, ready and durations, so
  // no two jobs may share a value.
  std::int64_t pts = 0;
  std::int64_t duration = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// One encoder with its own picture, scalers and thread. FFV1 frames are independent of each other
// (every frame is a key frame), so the master runs several lanes on successive frames and writes
// their packets in frame order; all lanes are set up alike and must produce the same stream
// header. H.264 predicts across frames: one lane, with x264's own frame threads.
struct Lane {
  AVCodecContext* enc = nullptr;
  AVFrame* picture = nullptr;      // the encoder's input
  std::vector<std::uint8_t> bgr0;  // .mp4: the scaled picture before conversion to 4:2:0
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  // One for each raster size this lane has met, kept for when the show switches back to it.
  std::vector<std::unique_ptr<AreaScaler>> scalers;
  std::vector<std::uint8_t> previous;  // native pixels of this lane's last picture
  int previousWidth = 0;
  int previousHeight = 0;
  bool havePicture = false;
  // Must be joined before the lane is destroyed, since destroying a joinable std::thread ends the
  // program. StopLanes does this ahead of Release.
  std::thread thread;

  ~Lane() {
    if (enc) avcodec_free_context(&enc);
    if (picture) av_frame_free(&picture);
    if (packet) av_packet_free(&packet);
    if (sws) sws_freeContext(sws);
  }
};

struct VideoRecorder::Impl {
  std::string path;
  std::string partial;
  bool delivery = false;  // .mp4
  int width = 0;
  int height = 0;

  AVFormatContext* fmt = nullptr;
  AVStream* stream = nullptr;
  AVRational codecTimeBase = {1, static_cast<int>(kTicksPerSecond)};
  bool fileOpen = false;
  std::vector<std::unique_ptr<Lane>> lanes;

  // Shared by the caller and the lanes, under mu.
  std::mutex mu;
  std::condition_variable wake;  // for the lanes: a job, or the end
  std::condition_variable room;  // for the caller: space in the queue
  std::deque<Job> jobs;
  std::size_t queueDepth = 4;
  std::vector<std::vector<std::uint8_t>> spare;  // pixel buffers to reuse
  // Tells the lanes to leave once the queue is empty; by itself it does not drop queued jobs.
  bool stopping = false;
  std::string failure;  // the first error; the caller cleans up

  // The writer, under writeMu: packets wait until every earlier frame's packet is written.
  std::mutex writeMu;
  std::deque<std::int64_t> order;                  // pts of the frames handed out, in order
  std::map<std::int64_t, std::vector<AVPacket*>> ready;  // encoded ahead of their turn
  std::map<std::int64_t, std::int64_t> durations;  // by pts, of frames not yet written

  // The caller's own: timing and chapters.
  bool finished = false;
  bool cleaned = false;
  std::uint64_t frames = 0;
  std::uint64_t lastNumber = 0;
  pc::Picos firstTime = 0;
  // A run is a stretch of evenly spaced frames in one mode. runStart is its first frame's virtual
  // time and runStartPts the matching tick.
  pc::Picos runStart = 0;
  std::int64_t runStartPts = 0;
  pc::Picos lastTime = 0;
  pc::Picos lastDuration = 0;
  pc::DisplayMode lastMode = pc::DisplayMode::Text;
  std::int64_t lastPts = -1;
  std::int64_t endPts = 0;
  struct Chapter {
    std::string title;
    pc::Picos start;
  };
  std::vector<Chapter> chapters;

  // Covers a recorder dropped without a successful Finish: queued frames are thrown away and the
  // partial file goes. The lanes are joined first, because they use everything that Release frees.
  ~Impl() {
    StopLanes(true);
    Release();
    if (!finished && !partial.empty()) std::remove(partial.c_str());
  }

  // Requires joined lanes. Packets still waiting in ready belong to this object, while the stream
  // and the chapters go with the format context.
  void Release() {
    lanes.clear();
    for (auto& [pts, packets] : ready)
      for (AVPacket* p : packets) av_packet_free(&p);
    ready.clear();
    if (fmt) {
      if (fileOpen) avio_closep(&fmt->pb);
      fileOpen = false;
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  // From a lane: note the first error; the lanes stop taking work.
  bool Note(const std::string& reason, std::string* error) {
    const std::string message =
        "cannot record to '" + path + "': " + reason + " (the partial recording was removed)";
    {
      std::lock_guard<std::mutex> lock(mu);
      // Later errors are often consequences of the first, so only the first is kept. Callers must
      // not hold mu here; they may hold writeMu.
      if (failure.empty()) failure = message;
      stopping = true;
    }
    wake.notify_all();
    room.notify_all();
    if (error) *error = message;
    return false;
  }

  // From the caller: end the recording for good and remove the partial file.
  bool Fail(const std::string& reason, std::string* error) {
    // An empty reason means that Note has already stored the failure and only the cleaning up is
    // left.
    if (!reason.empty()) Note(reason, nullptr);
    return Cleanup(error);
  }
  // Only for the caller's thread, since a lane would end up joining itself. With the lanes joined,
  // failure can be read below without the lock. Repeated calls just return the stored message
  // again.
  bool Cleanup(std::string* error) {
    StopLanes(true);
    if (!cleaned) {
      Release();
      if (!partial.empty()) std::remove(partial.c_str());
      cleaned = true;
    }
    if (error) *error = failure;
    return false;
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mu);
    return !failure.empty();
  }

  // With discard false, the lanes first encode whatever is queued. The joinable test lets Finish,
  // Cleanup and the destructor each call this in turn.
  void StopLanes(bool discard) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (discard) jobs.clear();
      stopping = true;
    }
    wake.notify_all();
    for (auto& lane : lanes)
      if (lane->thread.joinable()) lane->thread.join();
  }

  void Work(Lane& lane) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return !jobs.empty() || stopping; });
      // After a failure the remaining jobs are abandoned. Otherwise an empty queue at this point
      // means stopping was set, so a plain stop is obeyed only after the last job has been taken.
      if (!failure.empty() || jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      // The result can be ignored: Encode reports through Note, and the next pass of the loop sees
      // failure. The lock is released meanwhile so that other lanes and the caller can go on.
      Encode(lane, job, nullptr);
      lock.lock();
      // Encode may have swapped this buffer for the lane's older one; whichever is left here is
      // reused by AddFrame, which saves an allocation per frame.
      spare.push_back(std::move(job.rgb));
      room.notify_all();
    }
  }

  bool Setup(std::string* error);
  bool OpenLane(Lane& lane, int threads, std::string* error);
  bool Encode(Lane& lane, Job& job, std::string* error);
  bool Drain(Lane& lane, bool flushing, std::string* error);
  bool Write(AVPacket* packet, std::string* error);
  bool WriteChapters(std::string* error);
};

// Reads the muxer's flags, so fmt must exist before this runs. What is allocated before a failure
// stays in the lane and is freed with it.
bool VideoRecorder::Impl::OpenLane(Lane& lane, int threads, std::string* error) {
  const AVCodec* codec = delivery ? avcodec_find_encoder_by_name("libx264")
                                  : avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec)
    return Note(std::string("this FFmpeg has no ") + (delivery ? "libx264" : "FFV1") + " encoder",
                error);
  AVCodecContext* enc = lane.enc = avcodec_alloc_context3(codec);
  if (!enc) return Note("out of memory", error);
  enc->width = width;
  enc->height = height;
  enc->sample_aspect_ratio = {1, 1};
  enc->time_base = codecTimeBase;
  enc->framerate = kNominalRate;
  enc->thread_count = threads;
  if (delivery) {
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
    if (av_opt_set(enc->priv_data, "preset", "medium", 0) < 0 ||
        av_opt_set(enc->priv_data, "profile", "high", 0) < 0 ||
        av_opt_set_double(enc->priv_data, "crf", 18, 0) < 0)
      return Note("this libx264 does not take the preset, profile and CRF", error);
  } else {
    enc->pix_fmt = AV_PIX_FMT_BGR0;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_IEC61966_2_1;
    enc->colorspace = AVCOL_SPC_RGB;
    enc->color_range = AVCOL_RANGE_JPEG;
    // Version 3 of the FFV1 format is the one with the independently coded slices and slice CRCs
    // asked for below.
    enc->level = 3;
    // Makes every frame a key frame, which is what lets successive frames go to different lanes.
    enc->gop_size = 1;
    enc->thread_type = FF_THREAD_SLICE;
    enc->slices = 24;  // independent slices, coded in parallel
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // The range coder with its default states and the larger context model: about a third
    // smaller than Golomb-Rice on the show's pictures, at much the same speed.
    if (av_opt_set_int(enc->priv_data, "slicecrc", 1, 0) < 0 ||
        av_opt_set(enc->priv_data, "coder", "range_def", 0) < 0 ||
        av_opt_set_int(enc->priv_data, "context", 1, 0) < 0)
      return Note("this FFV1 encoder lacks slice CRCs or the range coder", error);
  }
  // Has to be set before avcodec_open2, which then puts the stream headers in extradata, where
  // Setup compares them and the muxer picks them up.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int ret = avcodec_open2(enc, codec, nullptr);
  if (ret < 0)
    return Note("cannot open the " + std::string(codec->name) + " encoder: " + AvError(ret), error);

  lane.picture = av_frame_alloc();
  lane.packet = av_packet_alloc();
  if (!lane.picture || !lane.packet) return Note("out of memory", error);
  lane.picture->format = enc->pix_fmt;
  lane.picture->width = width;
  lane.picture->height = height;
  ret = av_frame_get_buffer(lane.picture, 0);
  if (ret < 0) return Note(AvError(ret), error);
  if (delivery) {
    lane.bgr0.resize(static_cast<std::size_t>(width) * height * 4);
    // Source and destination have the same size because AreaScaler has already resized the
    // picture; this context only converts the colours and halves the chroma resolution.
    lane.sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                              SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                              nullptr);
    if (!lane.sws) return Note("cannot set up the conversion to 4:2:0", error);
    // Full-range RGB goes in and limited-range BT.709 comes out, matching the tags set on the
    // encoder above. If the two disagreed, players would show shifted colours. The last three
    // values are neutral brightness, contrast and saturation.
    sws_setColorspaceDetails(lane.sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  }
  return true;
}

bool VideoRecorder::Impl::Setup(std::string* error) {
  // The level is global to the process, so it is lowered only when it still has FFmpeg's default
  // value; a level chosen elsewhere stays.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);  // no encoder statistics

  if (avformat_alloc_output_context2(&fmt, nullptr, delivery ? "mp4" : "matroska",
                                     partial.c_str()) < 0 ||
      !fmt)
    return Fail("this FFmpeg has no " + std::string(delivery ? "MP4" : "Matroska") + " muxer",
                error);

  // No random segment ID, no library version: the same frames give the same master file.
  if (!delivery) fmt->flags |= AVFMT_FLAG_BITEXACT;

  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // With 16 cores the master gets 4 lanes of 4 threads, with 6 cores one lane of 6.
  // hardware_concurrency may return 0, which the max above turns into 1.
  const int laneCount = delivery ? 1 : std::clamp(cores / 4, 1, 4);
  for (int i = 0; i < laneCount; ++i) {
    lanes.push_back(std::make_unique<Lane>());
    if (!OpenLane(*lanes.back(), delivery ? 0 : std::max(1, cores / laneCount), error))
      return Fail("", error);
  }
  // Lanes take turns only if their streams are interchangeable.
  const AVCodecContext* first = lanes.front()->enc;
  for (const auto& lane : lanes) {
    if (lane->enc->extradata_size != first->extradata_size ||
        (first->extradata_size > 0 &&
         std::memcmp(lane->enc->extradata, first->extradata,
                     static_cast<std::size_t>(first->extradata_size)) != 0)) {
      // The file holds a single stream header, so differing lanes cannot share it, and one lane
      // does all the work. Lane 0 survives, which keeps first valid for the code below. No thread
      // has started yet, so the others can simply be destroyed.
      lanes.resize(1);
      break;
    }
  }
  queueDepth = 2 * lanes.size() + 2;

  stream = avformat_new_stream(fmt, nullptr);
  if (!stream) return Fail("out of memory", error);
  // Only a wish: avformat_write_header may choose another time base, which is why Write rescales
  // every packet.
  stream->time_base = codecTimeBase;
  int ret = avcodec_parameters_from_context(stream->codecpar, first);
  if (ret < 0) return Fail(AvError(ret), error);

  ret = avio_open(&fmt->pb, partial.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return Fail(AvError(ret), error);
  fileOpen = true;

  AVDictionary* options = nullptr;
  if (delivery) av_dict_set(&options, "movflags", "+faststart", 0);
  ret = avformat_write_header(fmt, &options);
  // The muxer leaves the options it did not recognise in the dictionary, so it needs freeing on
  // success and failure alike.
  av_dict_free(&options);
  if (ret < 0) return Fail(AvError(ret), error);
  return true;
}

bool VideoRecorder::Impl::Write(AVPacket* packet, std::string* error) {
  // Under writeMu.
  auto it = durations.find(packet->pts);
  if (it != durations.end()) {
    // The lookup goes by pts, as H.264 packets may come out in another order than the frames went
    // in. It must precede the rescaling below, which changes the pts. Erasing the entry marks the
    // frame as written, and Finish checks that none are left.
    packet->duration = it->second;
    durations.erase(it);
  }
  packet->stream_index = stream->index;
  av_packet_rescale_ts(packet, codecTimeBase, stream->time_base);
  // Takes over the packet's data and leaves the packet blank, even on failure, so the caller only
  // has the empty packet to reuse or free.
  const int ret = av_interleaved_write_frame(fmt, packet);
  if (ret < 0) return Note(AvError(ret), error);
  return true;
}

// Takes packets until the encoder wants more input (EAGAIN) or is finished (EOF). When flushing,
// no more input will come, so EAGAIN is an error then.
bool VideoRecorder::Impl::Drain(Lane& lane, bool flushing, std::string* error) {
  for (;;) {
    int ret = avcodec_receive_packet(lane.enc, lane.packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      if (ret == AVERROR(EAGAIN) && flushing) return Note("the encoder stalled while draining", error);
      return true;
    }
    if (ret < 0) return Note("encoding failed: " + AvError(ret), error);
    // Guards the muxer as well as the maps, so lanes write one at a time. Write can call Note,
    // which takes mu, so mu nests inside writeMu; taking writeMu while holding mu could deadlock.
    std::lock_guard<std::mutex> lock(writeMu);
    if (lanes.size() == 1) {
      // One encoder: its packets come in the order they are to be stored.
      if (!Write(lane.packet, error)) return false;
      continue;
    }
    AVPacket* held = av_packet_clone(lane.packet);
    av_packet_unref(lane.packet);
    if (!held) return Note("out of memory", error);
    ready[held->pts].push_back(held);
    // If the frame at pts 1 is encoded before the one at pts 0, its packet waits in ready. The
    // lane that brings pts 0 then writes both, and stops at the first frame still being encoded.
    while (!order.empty()) {
      auto next = ready.find(order.front());
      if (next == ready.end()) break;
      std::vector<AVPacket*> turn = std::move(next->second);
      ready.erase(next);
      order.pop_front();
      bool ok = true;
      // These packets have left ready, so Release no longer knows them. The loop therefore frees
      // all of them, even once a write has failed.
      for (AVPacket*& p : turn) {
        if (ok) ok = Write(p, error);
        av_packet_free(&p);
      }
      if (!ok) return false;
    }
  }
}

bool VideoRecorder::Impl::Encode(Lane& lane, Job& job, std::string* error) {
  AreaScaler* scaler = nullptr;
  for (auto& s : lane.scalers)
    if (s->srcWidth() == job.width && s->srcHeight() == job.height) scaler = s.get();
  if (!scaler) {
    lane.scalers.push_back(std::make_unique<AreaScaler>(job.width, job.height, width, height));
    scaler = lane.scalers.back().get();
  }

  // The encoder may still hold a reference to the last picture's buffer. In that case this makes a
  // copy with the same contents, so the shortcut for held pictures below still finds its pixels.
  int ret = av_frame_make_writable(lane.picture);
  if (ret < 0) return Note(AvError(ret), error);
  // A held picture (the same pixels as this lane's frame before) keeps the converted picture.
  const bool same = lane.havePicture && job.width == lane.previousWidth &&
                    job.height == lane.previousHeight && job.rgb == lane.previous;
  if (!same) {
    if (delivery) {
      scaler->Scale(job.rgb.data(), lane.bgr0.data(), static_cast<std::ptrdiff_t>(width) * 4);
      const std::uint8_t* src[1] = {lane.bgr0.data()};
      const int srcStride[1] = {width * 4};
      sws_scale(lane.sws, src, srcStride, 0, height, lane.picture->data, lane.picture->linesize);
    } else {
      scaler->Scale(job.rgb.data(), lane.picture->data[0], lane.picture->linesize[0]);
    }
    lane.previous.swap(job.rgb);  // the job's buffer goes back to the pool either way
    lane.previousWidth = job.width;
    lane.previousHeight = job.height;
    lane.havePicture = true;
  }

  lane.picture->pts = job.pts;
  // Draining after every send keeps the encoder ready to accept the next frame.
  ret = avcodec_send_frame(lane.enc, lane.picture);
  if (ret < 0) return Note("encoding failed: " + AvError(ret), error);
  return Drain(lane, false, error);
}

bool VideoRecorder::Impl::WriteChapters(std::string* error) {
  if (chapters.empty()) return true;
  // Stable, so chapters with equal starts stay in the order they were added, and the last one
  // added wins below.
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
  const std::int64_t endNs =
      av_rescale_rnd(endPts, 1'000'000'000, kTicksPerSecond, AV_ROUND_NEAR_INF);
  struct Span {
    const std::string* title;
    std::int64_t start;
  };
  std::vector<Span> spans;
  for (const Chapter& c : chapters) {
    // Starts before the first frame move to 0. If the first frame is at 2 s, chapters at 0, 1 and
    // 5 s start at 0, 0 and 3 s: the first is dropped, the second lasts 3 s and the third runs to
    // the end.
    const std::int64_t start =
        c.start <= firstTime ? 0 : static_cast<std::int64_t>((c.start - firstTime + 500) / 1000);
    if (start >= endNs) continue;
    // Of chapters that start together only the last one named has any length.
    if (!spans.empty() && spans.back().start == start) spans.pop_back();
    spans.push_back({&c.title, start});
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!ch) return Note("out of memory", error);
    ch->id = static_cast<std::int64_t>(i) + 1;
    ch->time_base = {1, 1'000'000'000};
    ch->start = spans[i].start;
    ch->end = i + 1 < spans.size() ? spans[i + 1].start : endNs;
    av_dict_set(&ch->metadata, "title", spans[i].title->c_str(), 0);
    // On failure the old array stays valid and still belongs to fmt; only the new chapter, not yet
    // in it, has to be freed by hand.
    void* grown = av_realloc_array(fmt->chapters, fmt->nb_chapters + 1, sizeof(AVChapter*));
    if (!grown) {
      av_dict_free(&ch->metadata);
      av_free(ch);
      return Note("out of memory", error);
    }
    fmt->chapters = static_cast<AVChapter**>(grown);
    fmt->chapters[fmt->nb_chapters++] = ch;
  }
  return true;
}

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is a complete type only from this point on, as the unique_ptr needs in
// order to delete it.
VideoRecorder::~VideoRecorder() = default;

const std::string& VideoRecorder::path() const { return impl_->path; }
std::uint64_t VideoRecorder::framesAdded() const { return impl_->frames; }

std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::string& path, int width, int height,
                                                   std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext != ".mkv" && ext != ".mp4") {
    *error = "cannot record to '" + path +
             "': the name must end in .mkv (lossless FFV1 master) or .mp4 (H.264)";
    return nullptr;
  }
  // Even sides are needed for 4:2:0 chroma. The ratio is compared by products: 1440x1080 passes
  // because both sides give 4320.
  if (width <= 0 || height <= 0 || width % 2 || height % 2 ||
      static_cast<std::int64_t>(width) * 3 != static_cast<std::int64_t>(height) * 4 ||
      width > kMaxWidth || height > kMaxHeight) {
    *error = "cannot record at " + std::to_string(width) + "x" + std::to_string(height) +
             ": the picture must be 4:3 with even sides, at most " + std::to_string(kMaxWidth) +
             "x" + std::to_string(kMaxHeight);
    return nullptr;
  }
  // The finished file is renamed onto the path: never onto a directory, device or pipe.
  struct stat st {};
  // A path that does not exist yet passes. stat follows symbolic links, so what counts is the
  // target's type.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "cannot record to '" + path + "': " +
             (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Lies beside the final file, so that the rename in Finish stays within one directory.
  impl->partial = path + ".partial";
  impl->delivery = ext == ".mp4";
  impl->width = width;
  impl->height = height;
  if (!impl->Setup(error)) return nullptr;
  Impl* m = impl.get();
  // Threads start only after Setup has settled the list of lanes, which Drain reads without a
  // lock. They hold a plain pointer to Impl, which stays in place when the unique_ptr moves.
  for (auto& lane : m->lanes) {
    Lane* l = lane.get();
    l->thread = std::thread([m, l] { m->Work(*l); });
  }
  return std::unique_ptr<VideoRecorder>(new VideoRecorder(std::move(impl)));
}

// Meant for one calling thread, since the timing fields have no lock. An error raised by a lane
// surfaces here on a later frame, not on the one that caused it.
bool VideoRecorder::AddFrame(const pc::Frame& frame, std::string* error) {
  Impl& m = *impl_;
  if (m.Failed()) return m.Cleanup(error);
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
  // The scaler trusts the given size and reads width * height * 3 bytes, so the buffer has to
  // match exactly.
  if (frame.width <= 0 || frame.height <= 0 || frame.width > 4096 || frame.height > 4096 ||
      frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3)
    return m.Fail("frame " + std::to_string(frame.number) + " has " +
                      std::to_string(frame.rgb.size()) + " bytes for a " +
                      std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                      " raster",
                  error);

  // Presentation time. Frames that follow each other at the interval of one mode's timing form a
  // run, timed from the run's first frame so that a frame lasting a whole number of ticks keeps
  // that number exactly; a new run starts from the exact time since the first frame.
  std::int64_t pts;
  if (m.frames == 0) {
    m.firstTime = frame.time;
    m.runStart = frame.time;
    m.runStartPts = 0;
    pts = 0;
  } else {
    if (frame.time <= m.lastTime)
      return m.Fail("frame " + std::to_string(frame.number) + " at " +
                        std::to_string(frame.time) + " ps does not come after frame " +
                        std::to_string(m.lastNumber) + " at " + std::to_string(m.lastTime) +
                        " ps",
                    error);
    const pc::Picos gap = frame.time - m.lastTime;
    const pc::Picos slack = 1000;  // 1 ns of rounding in the virtual clock
    // The gap must match the previous frame's duration to within 1 ns either way. Comparing sums
    // avoids a difference that might fall below zero.
    const bool sameRun = frame.mode == m.lastMode && gap + slack >= m.lastDuration &&
                         gap <= m.lastDuration + slack;
    if (!sameRun) {
      m.runStart = frame.time;
      m.runStartPts = PicosToTicks(frame.time - m.firstTime);
    }
    // Measuring from the run's start keeps rounding from piling up: frames 2.4 ticks apart land on
    // 0, 2 and 5, where adding rounded durations would give 0, 2 and 4.
    pts = m.runStartPts + PicosToTicks(frame.time - m.runStart);
    // If the last frame has tick 7 and this one also rounds to 7, it becomes 8. Besides order,
    // this keeps pts unique as a key.
    if (pts <= m.lastPts) pts = m.lastPts + 1;  // closer than one tick: keep the order
  }
  const std::int64_t duration = std::max<std::int64_t>(1, PicosToTicks(frame.duration));

  // Hand a copy to the lanes, waiting while they are a few frames behind.
  Job job;
  {
    std::unique_lock<std::mutex> lock(m.mu);
    // Waiting on failure too keeps the caller from hanging once the lanes have quit and nobody
    // empties the queue.
    m.room.wait(lock, [&] { return m.jobs.size() < m.queueDepth || !m.failure.empty(); });
    if (!m.failure.empty()) {
      // Cleanup locks mu itself, so holding it here would deadlock.
      lock.unlock();
      return m.Cleanup(error);
    }
    if (!m.spare.empty()) {
      job.rgb = std::move(m.spare.back());
      m.spare.pop_back();
    }
  }
  job.pts = pts;
  job.duration = duration;
  job.width = frame.width;
  job.height = frame.height;
  // The pixels are copied outside the lock, so the lanes can keep taking jobs; a reused buffer
  // usually has the capacity already.
  job.rgb.assign(frame.rgb.begin(), frame.rgb.end());
  {
    std::lock_guard<std::mutex> lock(m.writeMu);
    // Registered before the job is queued. Otherwise a fast lane could finish the frame before its
    // turn and duration were known.
    m.order.push_back(pts);
    m.durations[pts] = duration;
  }
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.jobs.push_back(std::move(job));
  }
  m.wake.notify_one();

  ++m.frames;
  m.lastNumber = frame.number;
  m.lastTime = frame.time;
  m.lastDuration = frame.duration;
  m.lastMode = frame.mode;
  m.lastPts = pts;
  m.endPts = pts + duration;
  return true;
}

// start is in the same virtual time as Frame::time, not relative to the recording. Nothing is
// checked until WriteChapters sorts and trims the list.
void VideoRecorder::AddChapter(const std::string& title, pc::Picos start) {
  impl_->chapters.push_back({title, start});
}

// On success the file appears under its final name. On failure the partial file is removed, and
// later calls return the same error.
bool VideoRecorder::Finish(std::string* error) {
  Impl& m = *impl_;
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
  m.StopLanes(false);  // encodes what is queued
  if (m.Failed()) return m.Cleanup(error);
  if (m.frames == 0) return m.Fail("no frame was recorded", error);
  // The lanes have stopped: the rest happens on this thread.
  for (auto& lane : m.lanes) {
    // A null frame tells the encoder that the input has ended, so it releases the frames it has
    // been holding back.
    const int ret = avcodec_send_frame(lane->enc, nullptr);
    if (ret < 0) return m.Fail("encoding failed: " + AvError(ret), error);
    if (!m.Drain(*lane, true, nullptr)) return m.Cleanup(error);
  }
  if (!m.durations.empty())
    return m.Fail("the encoders lost " + std::to_string(m.durations.size()) + " frames", error);
  // The header is already written, so chapters have to be in place before av_write_trailer, which
  // stores them.
  if (!m.WriteChapters(nullptr)) return m.Cleanup(error);
  int ret = av_write_trailer(m.fmt);
  if (ret < 0) return m.Fail(AvError(ret), error);
  m.fileOpen = false;
  // Closing flushes the remaining buffered output, so its result is checked before the file gets
  // its final name.
  ret = avio_closep(&m.fmt->pb);
  if (ret < 0) return m.Fail(AvError(ret), error);
  if (std::rename(m.partial.c_str(), m.path.c_str()) != 0)
    return m.Fail(std::string("cannot rename the finished file: ") + std::strerror(errno), error);
  // Set only after the rename, since until then the destructor treats the partial file as leftover
  // and removes it. path and framesAdded keep working after Release.
  m.finished = true;
  m.Release();
  return true;
}

}  // namespace host

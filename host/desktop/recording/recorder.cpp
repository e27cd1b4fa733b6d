#include "host/desktop/recording/recorder.h"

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

#include "host/common/frame_hashes.h"
#include "host/desktop/cores.h"
#include "host/desktop/recording/ffv1_encoder.h"

namespace host {

// ---------------------------------------------------------------------------------------------
// AreaScaler

std::vector<AreaScaler::Tap> AreaScaler::AxisTaps(int src, int dst) {
  // Source pixel j spans [j*dst, (j+1)*dst) and output pixel i spans [i*src, (i+1)*src), both
  // in units of 1/(src*dst) of the axis, so every overlap is an exact integer.
  std::vector<Tap> taps(static_cast<std::size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    const std::int64_t lo = static_cast<std::int64_t>(i) * src;
    const std::int64_t hi = lo + src;
    const int first = static_cast<int>(lo / dst);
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
  xPairs_ = std::all_of(xTaps_.begin(), xTaps_.end(), [](const Tap& t) { return t.weights.size() <= 2; });
  if (xPairs_) {
    for (const Tap& t : xTaps_) {
      xA_.push_back(t.first * 3);
      xB_.push_back(t.weights.size() == 2 ? (t.first + 1) * 3 : t.first * 3);
      xWa_.push_back(static_cast<std::uint32_t>(t.weights[0]));
      xWb_.push_back(t.weights.size() == 2 ? static_cast<std::uint32_t>(t.weights[1]) : 0);
    }
  }
}

void AreaScaler::ScaleRow(const std::uint8_t* __restrict src, std::uint16_t* __restrict d) const {
  // Sums reach kOne * 255; 8 fractional bits are kept. A single tap (weight kOne) is exact.
  if (xPairs_) {
    for (int x = 0; x < dstW_; ++x, d += 4) {
      const std::uint8_t* a = src + xA_[static_cast<std::size_t>(x)];
      const std::uint8_t* b = src + xB_[static_cast<std::size_t>(x)];
      const std::uint32_t wa = xWa_[static_cast<std::size_t>(x)];
      const std::uint32_t wb = xWb_[static_cast<std::size_t>(x)];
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

void AreaScaler::Scale(const std::uint8_t* rgb, std::uint8_t* out, std::ptrdiff_t stride) {
  const std::size_t srcRowBytes = static_cast<std::size_t>(srcW_) * 3;
  const std::size_t rowLen = static_cast<std::size_t>(dstW_) * 4;
  // Across first, once per source row; double-scanned rasters repeat every row.
  for (int y = 0; y < srcH_; ++y) {
    const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * srcRowBytes;
    int& r = alias_[static_cast<std::size_t>(y)];
    if (y > 0 && std::memcmp(src, src - srcRowBytes, srcRowBytes) == 0) {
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
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>((a[i] + 128u) >> 8);
    } else if (t.weights.size() == 2) {
      const std::uint16_t* __restrict a = row(t.first);
      const std::uint16_t* __restrict b = row(t.first + 1);
      const auto wa = static_cast<std::uint32_t>(t.weights[0]);
      const auto wb = static_cast<std::uint32_t>(t.weights[1]);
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

std::int64_t PicosToTicks(pc::Picos ps) {
  return av_rescale_rnd(static_cast<std::int64_t>(ps), VideoRecorder::kTicksPerSecond,
                        static_cast<std::int64_t>(pc::kPicosPerSecond), AV_ROUND_NEAR_INF);
}

// The native pixels of a frame that differs from the one before it, shared by the caller (which
// compares the next frame with it) and the lane that scales it.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Delivery: a row that repeats the one above it (the 200-line modes on 400 lines) is kept once;
  // the kept row of every raster row, or empty when every row is kept in order.
  std::vector<std::uint16_t> rowOf;

  void Keep(const pc::Frame& f, bool packRows) {
    width = f.width;
    height = f.height;
    const std::size_t row = static_cast<std::size_t>(f.width) * 3;
    if (!packRows) {
      rgb.assign(f.rgb.begin(), f.rgb.end());
      return;
    }
    rowOf.resize(static_cast<std::size_t>(f.height));
    std::uint16_t kept = 0;
    for (int y = 0; y < f.height; ++y) {
      const bool again = y > 0 && std::memcmp(f.row(y), f.row(y - 1), row) == 0;
      rowOf[static_cast<std::size_t>(y)] = again ? static_cast<std::uint16_t>(kept - 1) : kept++;
    }
    if (kept == f.height) {
      rowOf.clear();
      rgb.assign(f.rgb.begin(), f.rgb.end());
      return;
    }
    rgb.resize(row * kept);
    for (int y = 0; y < f.height; ++y)
      if (y == 0 || rowOf[static_cast<std::size_t>(y)] != rowOf[static_cast<std::size_t>(y - 1)])
        std::memcpy(rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, f.row(y), row);
  }
  bool Same(const pc::Frame& f) const {
    if (width != f.width || height != f.height) return false;
    if (rowOf.empty()) return std::memcmp(rgb.data(), f.rgb.data(), f.rgb.size()) == 0;
    const std::size_t row = static_cast<std::size_t>(f.width) * 3;
    for (int y = 0; y < height; ++y)
      if (std::memcmp(rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, f.row(y), row) != 0) return false;
    return true;
  }
  // The whole raster: the kept pixels, or `scratch` with every row in place.
  const std::uint8_t* Raster(std::vector<std::uint8_t>& scratch) const {
    if (rowOf.empty()) return rgb.data();
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    scratch.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(scratch.data() + static_cast<std::size_t>(y) * row, rgb.data() + rowOf[static_cast<std::size_t>(y)] * row, row);
    return scratch.data();
  }
};

// A frame on its way from the caller to the file, in the order of the frames.
struct Job {
  std::uint64_t seq = 0;
  std::int64_t pts = 0;
  std::int64_t duration = 0;
  bool encoded = false;        // its picture goes through a lane; otherwise it is a picture shown
  std::uint64_t source = 0;    // before: that of frame `source` (the master writes its packet)
  std::vector<std::uint64_t> forget;  // master: packets no later frame will repeat
  std::size_t cost = 0;               // bytes it holds while queued
  // Delivery: the encoder that codes it, and whether it begins a part (a key frame) or ends one.
  std::size_t encoder = 0;
  bool key = false;
  bool lastOfPart = false;
};

// A picture for a lane.
struct Picture {
  std::uint64_t seq = 0;
  std::int64_t pts = 0;
  std::shared_ptr<const Pixels> pixels;
  std::size_t encoder = 0;  // delivery: the encoder it is converted for
};

// Frames may queue up to this many bytes of pictures, and this many frames (most of them repeats
// of a held picture, which hold no pixels of their own).
constexpr std::size_t kQueueBytes = 48u << 20;
constexpr std::size_t kQueueFrames = 256;

// The delivery file in parts: a part ends, at the next picture that changed, once it holds this
// many bytes of changed pictures or this many frames, and never before x264's shortest interval
// between key frames. The queue takes two parts' worth, so that while one encoder finishes its
// part the next part is there for another; each encoder gets its pictures converted a few at a
// time, just ahead of it.
constexpr std::size_t kPartBytes = 48u << 20;
constexpr int kPartFrames = 1000;
constexpr int kMinPartFrames = 25;
constexpr int kConvertedAhead = 3;

// The master keeps the packets of the last pictures that changed, up to this many and this many
// bytes of their pixels: a picture shown again after others (an animation's loop, a fade back)
// is written as the packet it gave before.
constexpr std::size_t kRecentPictures = 128;
constexpr std::size_t kRecentBytes = 48u << 20;

}  // namespace

// One worker with its own thread and scaler. FFV1's frames are independent of each other (every
// frame is a key frame), and so are a frame's slices: with our encoder the master's lanes take
// slices of successive pictures; with FFmpeg's each lane has an encoder of its own, all set up
// alike (they must produce the same stream header), for successive pictures. The packets are
// written in frame order. The delivery file's lanes only scale and convert pictures to 4:2:0,
// for the H.264 encoders (which predict across frames, and run x264's own frame threads), each
// of which takes its frames in frame order.
struct Lane {
  AVCodecContext* enc = nullptr;   // the master's lanes
  AVFrame* picture = nullptr;      // the master's lanes: the encoder's input
  std::vector<std::uint8_t> bgr0;  // the delivery's lanes: the scaled picture before 4:2:0
  std::vector<std::uint8_t> raster;  // the delivery's lanes: a picture's rows all in place
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  std::unique_ptr<AreaScaler> scaler;
  std::thread thread;

  ~Lane() {
    if (enc) avcodec_free_context(&enc);
    if (picture) av_frame_free(&picture);
    if (packet) av_packet_free(&packet);
    if (sws) sws_freeContext(sws);
  }

  AreaScaler& ScalerFor(const Pixels& p, int width, int height) {
    if (!scaler || scaler->srcWidth() != p.width || scaler->srcHeight() != p.height)
      scaler = std::make_unique<AreaScaler>(p.width, p.height, width, height);
    return *scaler;
  }
};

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
  // The delivery file's encoders; the parts not yet written (the first is being written), with
  // the number of the first; the times of the frames from the decoding time of the packet to be
  // written next on, and the number of packets written; the delay of x264's decoding times
  // (frames held back for B-frames).
  std::vector<std::unique_ptr<H264Encoder>> encoders;
  RecorderTuning tuning;
  std::deque<Part> parts;
  std::uint64_t firstPart = 0;
  std::deque<std::int64_t> frameTimes;
  std::uint64_t packetsWritten = 0;
  int h264Delay = 0;
  std::uint64_t queuedFrames = 0;  // frames handed on by the caller
  std::size_t queuedJobs = 0;      // delivery: frames not yet given to an encoder
  // The caller's: bytes of changed pictures in the part being filled.
  std::size_t partBytes = 0;

  // Shared by the caller, the lanes and the encoder thread, under mu; the file is written under
  // it too.
  std::mutex mu;
  std::condition_variable wake;  // for the lanes: a picture to scale, or the end
  std::condition_variable room;  // for the caller: space in the queue
  std::condition_variable turn;  // for the H.264 thread: the next frame's picture, or the end
  std::deque<Picture> work;      // pictures no lane has taken yet
  std::deque<Job> order;         // master: every frame not yet written
  std::size_t queuedBytes = 0;
  std::map<std::uint64_t, AVPacket*> ready;    // master: encoded ahead of their turn, by seq
  std::map<std::uint64_t, AVPacket*> kept;     // master: written, and may be written again
  std::map<std::uint64_t, AVFrame*> prepared;  // delivery: converted ahead of their turn
  std::map<std::int64_t, std::int64_t> durations;  // delivery: by pts, frames not yet written
  // Master with our own FFV1 encoder: the pictures being coded, oldest first; any lane scales a
  // picture or codes one of its slices.
  struct Flight {
    std::uint64_t seq = 0;
    std::int64_t pts = 0;
    std::vector<std::uint8_t> picture;  // B, G, R, 0; width * 4 bytes a row
    bool scaled = false;
    int nextSlice = 0;   // the next slice no lane has taken
    int slicesDone = 0;
    std::vector<std::vector<std::uint8_t>> slices;
  };
  std::unique_ptr<Ffv1Encoder> native;
  std::deque<std::unique_ptr<Flight>> flights;
  std::size_t maxFlights = 2;
  std::vector<std::vector<std::uint8_t>> sparePictures;
  std::vector<std::unique_ptr<AreaScaler>> scalers;  // not in use, the latest last
  bool stopping = false;
  bool discarding = false;
  std::string failure;  // the first error; the caller cleans up

  // The caller's own: timing, chapters, and the picture of the last frame that changed.
  bool finished = false;
  bool cleaned = false;
  std::uint64_t frames = 0;
  std::uint64_t lastNumber = 0;
  std::shared_ptr<const Pixels> lastPixels;  // the picture shown last
  std::uint64_t lastSource = 0;              // the frame whose picture that is
  // Master: the last pictures that changed, oldest first, for a picture shown again.
  struct Recent {
    std::uint64_t hash;
    std::uint64_t seq;
    std::shared_ptr<const Pixels> pixels;
  };
  std::deque<Recent> recent;
  std::size_t recentBytes = 0;
  pc::Picos firstTime = 0;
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

  ~Impl() {
    StopLanes(true);
    Release();
    if (!finished && !partial.empty()) std::remove(partial.c_str());
  }

  void Release() {
    lanes.clear();
    flights.clear();
    sparePictures.clear();
    scalers.clear();
    encoders.clear();
    for (Part& part : parts)
      for (AVPacket*& p : part.held) av_packet_free(&p);
    parts.clear();
    for (auto& [seq, p] : ready) av_packet_free(&p);
    ready.clear();
    for (auto& [seq, p] : kept) av_packet_free(&p);
    kept.clear();
    for (auto& [seq, f] : prepared) av_frame_free(&f);
    prepared.clear();
    if (fmt) {
      if (fileOpen) avio_closep(&fmt->pb);
      fileOpen = false;
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  // Note the first error; the lanes stop taking work. NoteLocked with mu held.
  bool NoteLocked(const std::string& reason, std::string* error) {
    const std::string message =
        "cannot record to '" + path + "': " + reason + " (the partial recording was removed)";
    if (failure.empty()) failure = message;
    stopping = true;
    wake.notify_all();
    room.notify_all();
    turn.notify_all();
    if (error) *error = message;
    return false;
  }
  bool Note(const std::string& reason, std::string* error) {
    std::lock_guard<std::mutex> lock(mu);
    return NoteLocked(reason, error);
  }

  // From the caller: end the recording for good and remove the partial file.
  bool Fail(const std::string& reason, std::string* error) {
    if (!reason.empty()) Note(reason, nullptr);
    return Cleanup(error);
  }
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

  // Lets the lanes and the encoder thread end: at once (discard), or once every queued frame
  // has been handled.
  void StopLanes(bool discard) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (discard) {
        discarding = true;
        work.clear();
      }
      stopping = true;
    }
    wake.notify_all();
    for (auto& lane : lanes)
      if (lane->thread.joinable()) lane->thread.join();
    turn.notify_all();
    for (auto& e : encoders)
      if (e->thread.joinable()) e->thread.join();
  }

  // A lane: takes the next picture, scales it, and encodes it (master) or converts it for an
  // H.264 encoder (delivery).
  void Work(Lane& lane) {
    if (native) return WorkOnSlices();
    if (delivery) return ConvertForH264(lane);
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
  void WorkOnSlices() {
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

  // A delivery lane: the oldest picture whose encoder has fewer than kConvertedAhead waiting,
  // scaled and converted to 4:2:0.
  void ConvertForH264(Lane& lane) {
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
  void FeedH264(H264Encoder& encoder) {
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

  bool Setup(std::string* error);
  bool SetupNativeMaster(const AVCodecContext* header);
  AVCodecContext* OpenEncoder(int threads, std::string* error);
  bool OpenLane(Lane& lane, int threads, std::string* error);
  bool ScaleForMaster(Lane& lane, const Pixels& pixels);
  AVPacket* EncodeMaster(Lane& lane, std::int64_t pts);
  AVFrame* Convert(Lane& lane, const Pixels& pixels);
  void WriteMaster();
  bool DrainH264(H264Encoder& encoder, bool flushing);
  bool TakeH264Packet(H264Encoder& encoder, AVPacket* packet);
  bool WriteFinishedParts();
  void CloseLastPart(bool more);
  bool WriteH264(AVPacket* packet);
  bool Write(AVPacket* packet, std::string* error);
  bool WriteChapters(std::string* error);
};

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

AVCodecContext* VideoRecorder::Impl::OpenEncoder(int threads, std::string* error) {
  const AVCodec* codec = delivery ? avcodec_find_encoder_by_name("libx264")
                                  : avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec) {
    Note(std::string("this FFmpeg has no ") + (delivery ? "libx264" : "FFV1") + " encoder", error);
    return nullptr;
  }
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  if (!enc) {
    Note("out of memory", error);
    return nullptr;
  }
  enc->width = width;
  enc->height = height;
  enc->sample_aspect_ratio = {1, 1};
  enc->time_base = codecTimeBase;
  enc->framerate = kNominalRate;
  enc->thread_count = threads;
  bool options = true;
  if (delivery) {
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
    options = av_opt_set(enc->priv_data, "preset", "medium", 0) >= 0 &&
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
  } else {
    options = SetMasterFfv1Options(enc);
    if (!options) Note("this FFV1 encoder lacks slice CRCs or the range coder", error);
  }
  if (options) {
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int ret = avcodec_open2(enc, codec, nullptr);
    if (ret >= 0) return enc;
    Note("cannot open the " + std::string(codec->name) + " encoder: " + AvError(ret), error);
  }
  avcodec_free_context(&enc);
  return nullptr;
}

bool VideoRecorder::Impl::OpenLane(Lane& lane, int threads, std::string* error) {
  lane.packet = av_packet_alloc();
  if (!lane.packet) return Note("out of memory", error);
  if (delivery) {
    lane.bgr0.resize(static_cast<std::size_t>(width) * height * 4);
    lane.sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                              SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                              nullptr);
    if (!lane.sws) return Note("cannot set up the conversion to 4:2:0", error);
    sws_setColorspaceDetails(lane.sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    return true;
  }
  lane.enc = OpenEncoder(threads, error);
  if (!lane.enc) return false;
  lane.picture = av_frame_alloc();
  if (!lane.picture) return Note("out of memory", error);
  return true;
}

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

bool VideoRecorder::Impl::SetupNativeMaster(const AVCodecContext* header) {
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

bool VideoRecorder::Impl::Setup(std::string* error) {
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);  // no encoder statistics

  if (avformat_alloc_output_context2(&fmt, nullptr, delivery ? "mp4" : "matroska",
                                     partial.c_str()) < 0 ||
      !fmt)
    return Fail("this FFmpeg has no " + std::string(delivery ? "MP4" : "Matroska") + " muxer",
                error);

  // No random segment ID, no library version: the same frames give the same master file.
  if (!delivery) fmt->flags |= AVFMT_FLAG_BITEXACT;

  const int cores = UsableCores();
  if (delivery) {
    // x264 alone keeps about 5 of 15 cores busy: an encoder for every 6 cores, two at most (each
    // holds some 40 frames in its look-ahead, about 0.5 GB at 1440x1080).
    if (tuning.h264Encoders <= 0) tuning.h264Encoders = std::clamp(cores / 6, 1, 2);
    if (tuning.partFrames <= 0) tuning.partFrames = kPartFrames;
  }
  // The master: our FFV1 encoder on every lane when it writes this FFmpeg's stream, with an FFmpeg
  // encoder (never given a frame) for the stream header; otherwise FFmpeg's encoders themselves.
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> header(
      nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!delivery) {
    header.reset(OpenEncoder(1, error));
    if (!header) return Fail("", error);
    if (!SetupNativeMaster(header.get())) header.reset();
  }
  if (native) {
    for (int i = 0; i < cores; ++i) lanes.push_back(std::make_unique<Lane>());
    // Pictures under way at once: enough for every lane to find a slice, within 96 MB.
    const std::size_t pictureBytes = static_cast<std::size_t>(width) * height * 4;
    maxFlights = std::clamp<std::size_t>((96u << 20) / pictureBytes, 2, 6);
  } else {
    int laneCount = delivery ? std::clamp(cores / 4, 1, 3) : std::clamp(cores / 4, 1, 4);
    if (!delivery) {
      // FFmpeg's FFV1 encoder zeroes a buffer for its largest possible packet on its first frame:
      // about 157 bytes per pixel (245 MB at 1440x1080, four times that at 2880x2160). The lanes'
      // encoders get 1 GiB between them.
      const std::uint64_t perEncoder = 157ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
      laneCount = std::clamp(static_cast<int>((std::uint64_t{1} << 30) / perEncoder), 1, laneCount);
    }
    for (int i = 0; i < laneCount; ++i) {
      lanes.push_back(std::make_unique<Lane>());
      if (!OpenLane(*lanes.back(), std::max(1, cores / laneCount), error)) return Fail("", error);
    }
  }
  const AVCodecContext* first = nullptr;
  if (delivery) {
    // One encoder: x264 picks its threads (one and a half per core). Several share that many.
    const int threads = tuning.h264Encoders == 1 ? 0 : std::max(1, cores * 3 / 2 / tuning.h264Encoders);
    for (int i = 0; i < tuning.h264Encoders; ++i) {
      encoders.push_back(std::make_unique<H264Encoder>());
      H264Encoder& e = *encoders.back();
      e.ctx = OpenEncoder(threads, error);
      e.packet = av_packet_alloc();
      if (!e.ctx || !e.packet) return Fail(e.ctx ? "out of memory" : "", error);
    }
    // Parts join into one stream only if every encoder writes the same stream header.
    first = encoders.front()->ctx;
    for (const auto& e : encoders)
      if (e->ctx->extradata_size != first->extradata_size || e->ctx->has_b_frames != first->has_b_frames ||
          std::memcmp(e->ctx->extradata, first->extradata, static_cast<std::size_t>(first->extradata_size)) != 0) {
        encoders.resize(1);
        break;
      }
    h264Delay = first->has_b_frames;
  } else if (native) {
    first = header.get();
  } else {
    // Lanes take turns only if their streams are interchangeable.
    first = lanes.front()->enc;
    for (const auto& lane : lanes) {
      if (lane->enc->extradata_size != first->extradata_size ||
          (first->extradata_size > 0 &&
           std::memcmp(lane->enc->extradata, first->extradata,
                       static_cast<std::size_t>(first->extradata_size)) != 0)) {
        lanes.resize(1);
        break;
      }
    }
  }

  stream = avformat_new_stream(fmt, nullptr);
  if (!stream) return Fail("out of memory", error);
  stream->time_base = codecTimeBase;
  int ret = avcodec_parameters_from_context(stream->codecpar, first);
  if (ret < 0) return Fail(AvError(ret), error);

  ret = avio_open(&fmt->pb, partial.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return Fail(AvError(ret), error);
  fileOpen = true;

  AVDictionary* options = nullptr;
  if (delivery) av_dict_set(&options, "movflags", "+faststart", 0);
  ret = avformat_write_header(fmt, &options);
  av_dict_free(&options);
  if (ret < 0) return Fail(AvError(ret), error);
  return true;
}

bool VideoRecorder::Impl::Write(AVPacket* packet, std::string* error) {
  // Under mu.
  packet->stream_index = stream->index;
  av_packet_rescale_ts(packet, codecTimeBase, stream->time_base);
  const int ret = av_interleaved_write_frame(fmt, packet);
  if (ret < 0) return NoteLocked(AvError(ret), error);
  return true;
}

bool VideoRecorder::Impl::ScaleForMaster(Lane& lane, const Pixels& pixels) {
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

AVPacket* VideoRecorder::Impl::EncodeMaster(Lane& lane, std::int64_t pts) {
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

void VideoRecorder::Impl::WriteMaster() {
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

AVFrame* VideoRecorder::Impl::Convert(Lane& lane, const Pixels& pixels) {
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

bool VideoRecorder::Impl::DrainH264(H264Encoder& encoder, bool flushing) {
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

void VideoRecorder::Impl::CloseLastPart(bool more) {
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

bool VideoRecorder::Impl::TakeH264Packet(H264Encoder& encoder, AVPacket* packet) {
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

bool VideoRecorder::Impl::WriteFinishedParts() {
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

bool VideoRecorder::Impl::WriteH264(AVPacket* packet) {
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

bool VideoRecorder::Impl::WriteChapters(std::string* error) {
  if (chapters.empty()) return true;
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
VideoRecorder::~VideoRecorder() = default;

const std::string& VideoRecorder::path() const { return impl_->path; }
std::uint64_t VideoRecorder::framesAdded() const { return impl_->frames; }

std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::string& path, int width, int height,
                                                   std::string* error, const RecorderTuning& tuning) {
  const std::string ext = LowerExtension(path);
  if (ext != ".mkv" && ext != ".mp4") {
    *error = "cannot record to '" + path +
             "': the name must end in .mkv (lossless FFV1 master) or .mp4 (H.264)";
    return nullptr;
  }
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
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "cannot record to '" + path + "': " +
             (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->partial = path + ".partial";
  impl->delivery = ext == ".mp4";
  impl->width = width;
  impl->height = height;
  impl->tuning = tuning;
  if (!impl->Setup(error)) return nullptr;
  Impl* m = impl.get();
  for (auto& lane : m->lanes) {
    Lane* l = lane.get();
    l->thread = std::thread([m, l] { m->Work(*l); });
  }
  for (auto& encoder : m->encoders) {
    H264Encoder* e = encoder.get();
    e->thread = std::thread([m, e] { m->FeedH264(*e); });
  }
  return std::unique_ptr<VideoRecorder>(new VideoRecorder(std::move(impl)));
}

bool VideoRecorder::AddFrame(const pc::Frame& frame, std::string* error) {
  Impl& m = *impl_;
  if (m.Failed()) return m.Cleanup(error);
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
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
    const bool sameRun = frame.mode == m.lastMode && gap + slack >= m.lastDuration &&
                         gap <= m.lastDuration + slack;
    if (!sameRun) {
      m.runStart = frame.time;
      m.runStartPts = PicosToTicks(frame.time - m.firstTime);
    }
    pts = m.runStartPts + PicosToTicks(frame.time - m.runStart);
    if (pts <= m.lastPts) pts = m.lastPts + 1;  // closer than one tick: keep the order
  }
  const std::int64_t duration = std::max<std::int64_t>(1, PicosToTicks(frame.duration));

  // A picture the same as the one before (title cards and pictures that hold) is not copied,
  // scaled or encoded again; nor, in the master, one of the last pictures that changed.
  Job job;
  job.seq = m.frames;
  job.pts = pts;
  job.duration = duration;
  const auto same = [&](const Pixels& p) { return p.Same(frame); };
  Picture picture;
  if (m.lastPixels && same(*m.lastPixels)) {
    job.source = m.lastSource;
  } else {
    std::uint64_t hash = 0;
    const Impl::Recent* again = nullptr;
    if (!m.delivery) {
      hash = Xxh64::Of(frame.rgb.data(), frame.rgb.size());
      for (const Impl::Recent& r : m.recent)
        if (r.hash == hash && same(*r.pixels)) again = &r;
    }
    if (again) {
      job.source = again->seq;
      m.lastPixels = again->pixels;
    } else {
      auto pixels = std::make_shared<Pixels>();
      pixels->Keep(frame, m.delivery);
      job.encoded = true;
      job.source = job.seq;
      job.cost = pixels->rgb.size();
      picture = {job.seq, pts, pixels};
      m.lastPixels = pixels;
      if (!m.delivery) {
        m.recent.push_back({hash, job.seq, pixels});
        m.recentBytes += frame.rgb.size();
        while (m.recent.size() > kRecentPictures || m.recentBytes > kRecentBytes) {
          job.forget.push_back(m.recent.front().seq);
          m.recentBytes -= m.recent.front().pixels->rgb.size();
          m.recent.pop_front();
        }
      }
    }
    m.lastSource = job.source;
  }
  const bool encoded = job.encoded;

  // Hand it on, waiting while the lanes are behind by the queue's worth.
  {
    std::unique_lock<std::mutex> lock(m.mu);
    // In parts, the queue takes two of them and the frames of as many.
    const bool inParts = m.encoders.size() > 1;
    const std::size_t maxFrames = inParts ? 2 * static_cast<std::size_t>(m.tuning.partFrames) + kQueueFrames : kQueueFrames;
    const std::size_t maxBytes = inParts ? 2 * kPartBytes + (8u << 20) : kQueueBytes;
    m.room.wait(lock, [&] {
      return !m.failure.empty() ||
             ((m.delivery ? m.queuedJobs : m.order.size()) < maxFrames &&
              (m.queuedBytes == 0 || m.queuedBytes + job.cost <= maxBytes));
    });
    if (!m.failure.empty()) {
      lock.unlock();
      return m.Cleanup(error);
    }
    m.queuedBytes += job.cost;
    if (m.delivery) {
      m.durations[pts] = duration;
      m.frameTimes.push_back(pts);
      // A new part at a picture that changed, once the one being filled is long enough.
      const bool cut = inParts && encoded && !m.parts.empty() && m.parts.back().frames >= kMinPartFrames &&
                       (m.partBytes + job.cost > kPartBytes ||
                        m.parts.back().frames >= static_cast<std::uint64_t>(m.tuning.partFrames));
      if (cut) m.CloseLastPart(true);
      if (m.parts.empty() || cut) {
        const std::uint64_t number = m.firstPart + m.parts.size();
        Part part;
        part.encoder = static_cast<std::size_t>(number % m.encoders.size());
        part.firstPts = pts;
        m.parts.push_back(std::move(part));
        m.encoders[m.parts.back().encoder]->parts.push_back(number);
        m.partBytes = 0;
        job.key = inParts;
      }
      ++m.parts.back().frames;
      m.partBytes += job.cost;
      job.encoder = picture.encoder = m.parts.back().encoder;
      if (encoded) m.work.push_back(std::move(picture));
      m.encoders[job.encoder]->order.push_back(std::move(job));
      ++m.queuedJobs;
      ++m.queuedFrames;
      m.turn.notify_all();
    } else {
      if (encoded) m.work.push_back(std::move(picture));
      m.order.push_back(std::move(job));
      if (!encoded) m.WriteMaster();
    }
  }
  if (encoded) m.wake.notify_one();

  ++m.frames;
  m.lastNumber = frame.number;
  m.lastTime = frame.time;
  m.lastDuration = frame.duration;
  m.lastMode = frame.mode;
  m.lastPts = pts;
  m.endPts = pts + duration;
  return true;
}

void VideoRecorder::AddChapter(const std::string& title, pc::Picos start) {
  impl_->chapters.push_back({title, start});
}

bool VideoRecorder::Finish(std::string* error) {
  Impl& m = *impl_;
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
  if (m.delivery) {
    std::lock_guard<std::mutex> lock(m.mu);
    if (!m.parts.empty() && !m.parts.back().closed) m.CloseLastPart(false);
  }
  m.StopLanes(false);  // encodes what is queued; the H.264 encoders are drained
  if (m.Failed()) return m.Cleanup(error);
  if (m.frames == 0) return m.Fail("no frame was recorded", error);
  // The lanes have stopped: the rest happens on this thread.
  const std::size_t lost = m.order.size() + m.durations.size();
  if (lost > 0) return m.Fail("the encoders lost " + std::to_string(lost) + " frames", error);
  if (!m.WriteChapters(nullptr)) return m.Cleanup(error);
  int ret = av_write_trailer(m.fmt);
  if (ret < 0) return m.Fail(AvError(ret), error);
  m.fileOpen = false;
  ret = avio_closep(&m.fmt->pb);
  if (ret < 0) return m.Fail(AvError(ret), error);
  if (std::rename(m.partial.c_str(), m.path.c_str()) != 0)
    return m.Fail(std::string("cannot rename the finished file: ") + std::strerror(errno), error);
  m.finished = true;
  m.Release();
  return true;
}

}  // namespace host

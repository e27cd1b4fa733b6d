// The recorder that ties the parts together: a recording opened with its muxer, master or
// delivery file and lanes; each frame timed, compared with the pictures before it and handed on
// through the bounded queue; the chapters; the end, or a failure that removes the partial file.
#include "host/desktop/recording/recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "host/common/frame_hashes.h"
#include "host/desktop/cores.h"
#include "host/desktop/recording/session.h"

namespace host {

using namespace recording;

namespace {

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

}  // namespace

recording::Session::~Session() {
  StopLanes(true);
  Release();
  if (!finished && !partial.empty()) std::remove(partial.c_str());
}

void recording::Session::Release() {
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
bool recording::Session::NoteLocked(const std::string& reason, std::string* error) {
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

bool recording::Session::Note(const std::string& reason, std::string* error) {
  std::lock_guard<std::mutex> lock(mu);
  return NoteLocked(reason, error);
}

// From the caller: end the recording for good and remove the partial file.
bool recording::Session::Fail(const std::string& reason, std::string* error) {
  if (!reason.empty()) Note(reason, nullptr);
  return Cleanup(error);
}

bool recording::Session::Cleanup(std::string* error) {
  StopLanes(true);
  if (!cleaned) {
    Release();
    if (!partial.empty()) std::remove(partial.c_str());
    cleaned = true;
  }
  if (error) *error = failure;
  return false;
}

bool recording::Session::Failed() {
  std::lock_guard<std::mutex> lock(mu);
  return !failure.empty();
}

// Lets the lanes and the encoder thread end: at once (discard), or once every queued frame
// has been handled.
void recording::Session::StopLanes(bool discard) {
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

bool recording::Session::Setup(std::string* error) {
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);  // no encoder statistics
  if (!OpenMuxer(error)) return false;
  // The master's header encoder, when it has one, stays open until the stream takes its
  // parameters.
  EncoderPtr header(nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  const int cores = UsableCores();
  const AVCodecContext* first = delivery ? SetupDelivery(cores, error) : SetupMaster(cores, header, error);
  return first && StartFile(first, error);
}

AVCodecContext* recording::Session::OpenEncoder(int threads, std::string* error) {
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
  if (delivery ? SetH264Options(enc, error) : SetFfv1Options(enc, error)) {
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int ret = avcodec_open2(enc, codec, nullptr);
    if (ret >= 0) return enc;
    Note("cannot open the " + std::string(codec->name) + " encoder: " + AvError(ret), error);
  }
  avcodec_free_context(&enc);
  return nullptr;
}

bool recording::Session::OpenLane(Lane& lane, int threads, std::string* error) {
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

// A lane: takes the next picture, scales it, and encodes it (master) or converts it for an
// H.264 encoder (delivery).
void recording::Session::Work(Lane& lane) {
  if (native) return WorkOnSlices();
  if (delivery) return ConvertForH264(lane);
  WorkOnMaster(lane);
}

VideoRecorder::VideoRecorder(std::unique_ptr<recording::Session> session) : impl_(std::move(session)) {}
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
  auto impl = std::make_unique<Session>();
  impl->path = path;
  impl->partial = path + ".partial";
  impl->delivery = ext == ".mp4";
  impl->width = width;
  impl->height = height;
  impl->tuning = tuning;
  if (!impl->Setup(error)) return nullptr;
  Session* m = impl.get();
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
  Session& m = *impl_;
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
    const Session::Recent* again = nullptr;
    if (!m.delivery) {
      hash = Xxh64::Of(frame.rgb.data(), frame.rgb.size());
      for (const Session::Recent& r : m.recent)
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
  Session& m = *impl_;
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
  if (!m.FinishFile(error)) return false;
  m.finished = true;
  m.Release();
  return true;
}

}  // namespace host

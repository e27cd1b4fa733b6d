/*
 * Turns frames of the virtual PC into a video file: each one is scaled by area to a fixed 4:3
 * size, stamped with a time taken from the virtual clock, and sent through FFmpeg's encoder and
 * muxer. The path's extension picks lossless FFV1 in Matroska or H.264 in MP4. Callers use Open,
 * then AddFrame in time order with AddChapter in between, then Finish. Output goes to a ".partial"
 * file, which Finish renames onto the requested path and a failure removes. The scaler's weights
 * depend only on sizes, so the recorder keeps one scaler for each native size it meets.
 */
#include "host/recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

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
  for (int i = 0; i < dst; ++i) {
    const std::int64_t lo = static_cast<std::int64_t>(i) * src;
    const std::int64_t hi = lo + src;
    // The span is half open, so the last source pixel is found from hi - 1. Reducing 3 pixels to
    // 2, output 0 spans 0 to 3 and takes 2 units of pixel 0 and 1 unit of pixel 1. When one source
    // pixel covers the whole span, there is a single tap, which Scale handles without multiplying.
    const int first = static_cast<int>(lo / dst);
    const int last = static_cast<int>((hi - 1) / dst);
    Tap& t = taps[static_cast<std::size_t>(i)];
    t.first = first;
    int sum = 0;
    std::size_t largest = 0;
    for (int j = first; j <= last; ++j) {
      const std::int64_t overlap = std::min<std::int64_t>(hi, static_cast<std::int64_t>(j + 1) * dst) -
                                   std::max<std::int64_t>(lo, static_cast<std::int64_t>(j) * dst);
      // Rounded to the nearest share of kOne. The shifts in Scale expect kOne to be 1 << 14, so
      // overlaps of 2 and 1 out of 3 become 10923 and 5461.
      const int w = static_cast<int>((overlap * kOne + src / 2) / src);
      t.weights.push_back(w);
      sum += w;
      if (w > t.weights[largest]) largest = t.weights.size() - 1;
    }
    // The weights must add up to exactly kOne, or flat areas would change brightness and white
    // could leave the 8-bit range. Reducing 3 pixels to 1 gives 5461 three times, 16383 in all, so
    // the first tap becomes 5462.
    t.weights[largest] += kOne - sum;  // rounding leftovers go to the main contributor
  }
  return taps;
}

// The taps are worked out once here because they depend on the sizes alone. rows_ has room for
// every source row after horizontal scaling, at three 16-bit values a pixel, and is never resized,
// so pointers into it stay valid throughout Scale.
AreaScaler::AreaScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcW_(srcWidth),
      srcH_(srcHeight),
      dstW_(dstWidth),
      dstH_(dstHeight),
      xTaps_(AxisTaps(srcWidth, dstWidth)),
      yTaps_(AxisTaps(srcHeight, dstHeight)),
      rows_(static_cast<std::size_t>(srcHeight) * dstWidth * 3),
      rowDone_(static_cast<std::size_t>(srcHeight)) {}

// Works in two passes: source rows are scaled horizontally on demand into rows_, then blended
// vertically into the output. The input is tightly packed RGB of the source size; the output is B,
// G, R, 0 with rows stride bytes apart, which may be more than the picture's width needs. Calls on
// one scaler share rows_ and rowDone_, so they must not overlap.
void AreaScaler::Scale(const std::uint8_t* rgb, std::uint8_t* out, std::ptrdiff_t stride) {
  const std::size_t srcRowBytes = static_cast<std::size_t>(srcW_) * 3;
  const std::size_t rowLen = static_cast<std::size_t>(dstW_) * 3;
  // Which scaled row stands for each source row: double-scanned rasters repeat every row.
  std::vector<int> alias(static_cast<std::size_t>(srcH_));
  // The cached rows belong to the previous picture and have to be forgotten before new pixels are
  // read.
  std::fill(rowDone_.begin(), rowDone_.end(), 0);

  // Returns the horizontally scaled form of source row y, with 8 fractional bits, computing it on
  // first use. Neighbouring output rows often need the same source row, so the cache saves
  // repeated work.
  auto scaledRow = [&](int y) -> const std::uint16_t* {
    int r = alias[static_cast<std::size_t>(y)];
    if (!rowDone_[static_cast<std::size_t>(y)]) {
      const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * srcRowBytes;
      // The row above can stand in only if it has been scaled in this call. Taking its alias
      // rather than its number collapses a run of equal rows: if rows 4, 5 and 6 match, all of
      // them point to row 4.
      if (y > 0 && rowDone_[static_cast<std::size_t>(y - 1)] &&
          std::memcmp(src, src - srcRowBytes, srcRowBytes) == 0) {
        r = alias[static_cast<std::size_t>(y - 1)];
      } else {
        r = y;
        std::uint16_t* dst = rows_.data() + static_cast<std::size_t>(y) * rowLen;
        for (int x = 0; x < dstW_; ++x) {
          const Tap& t = xTaps_[static_cast<std::size_t>(x)];
          const std::uint8_t* p = src + static_cast<std::size_t>(t.first) * 3;
          std::uint16_t* d = dst + static_cast<std::size_t>(x) * 3;
          if (t.weights.size() == 1) {
            // A single tap has the full weight kOne, and 255 << 8 equals what the weighted branch
            // gives for 255, so both branches yield the same scale.
            d[0] = static_cast<std::uint16_t>(p[0] << 8);
            d[1] = static_cast<std::uint16_t>(p[1] << 8);
            d[2] = static_cast<std::uint16_t>(p[2] << 8);
          } else {
            std::uint32_t s0 = 0, s1 = 0, s2 = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k, p += 3) {
              const auto w = static_cast<std::uint32_t>(t.weights[k]);
              s0 += w * p[0];
              s1 += w * p[1];
              s2 += w * p[2];
            }
            // kOne * 255 at most; keep 8 fractional bits.
            d[0] = static_cast<std::uint16_t>((s0 + 32) >> 6);
            d[1] = static_cast<std::uint16_t>((s1 + 32) >> 6);
            d[2] = static_cast<std::uint16_t>((s2 + 32) >> 6);
          }
        }
      }
      alias[static_cast<std::size_t>(y)] = r;
      rowDone_[static_cast<std::size_t>(y)] = 1;
    }
    return rows_.data() + static_cast<std::size_t>(r) * rowLen;
  };

  for (int y = 0; y < dstH_; ++y) {
    const Tap& t = yTaps_[static_cast<std::size_t>(y)];
    std::uint8_t* o = out + y * stride;
    // One source row covers this output row completely, so only the 8 fractional bits are rounded
    // away. The largest value, 65280, gives (65280 + 128) >> 8 = 255.
    if (t.weights.size() == 1) {
      const std::uint16_t* h = scaledRow(t.first);
      for (int x = 0; x < dstW_; ++x, h += 3, o += 4) {
        o[0] = static_cast<std::uint8_t>((h[2] + 128) >> 8);
        o[1] = static_cast<std::uint8_t>((h[1] + 128) >> 8);
        o[2] = static_cast<std::uint8_t>((h[0] + 128) >> 8);
        o[3] = 0;
      }
    } else if (t.weights.size() == 2) {
      // Both pointers may lead to the same cached row when the source rows are equal; the rows are
      // only read here.
      const std::uint16_t* a = scaledRow(t.first);
      const std::uint16_t* b = scaledRow(t.first + 1);
      const auto wa = static_cast<std::uint32_t>(t.weights[0]);
      const auto wb = static_cast<std::uint32_t>(t.weights[1]);
      for (int x = 0; x < dstW_; ++x, a += 3, b += 3, o += 4) {
        // 8 fractional bits from the row and 14 from the weight make 22, and 1 << 21 is the
        // rounding half. With weights adding up to kOne the sum peaks at 65280 * 16384 plus that
        // half, about 1.07 billion, which fits in 32 bits.
        o[0] = static_cast<std::uint8_t>((wa * a[2] + wb * b[2] + (1u << 21)) >> 22);
        o[1] = static_cast<std::uint8_t>((wa * a[1] + wb * b[1] + (1u << 21)) >> 22);
        o[2] = static_cast<std::uint8_t>((wa * a[0] + wb * b[0] + (1u << 21)) >> 22);
        o[3] = 0;
      }
    } else {
      // Three or more source rows fall on one output row. Their pointers are collected first so
      // that the inner loop runs without cache lookups.
      std::vector<const std::uint16_t*> src(t.weights.size());
      for (std::size_t k = 0; k < src.size(); ++k) src[k] = scaledRow(t.first + static_cast<int>(k));
      for (int x = 0; x < dstW_; ++x, o += 4) {
        std::uint32_t s[3] = {0, 0, 0};
        for (std::size_t k = 0; k < src.size(); ++k) {
          const std::uint16_t* h = src[k] + static_cast<std::size_t>(x) * 3;
          const auto w = static_cast<std::uint32_t>(t.weights[k]);
          s[0] += w * h[0];
          s[1] += w * h[1];
          s[2] += w * h[2];
        }
        o[0] = static_cast<std::uint8_t>((s[2] + (1u << 21)) >> 22);
        o[1] = static_cast<std::uint8_t>((s[1] + (1u << 21)) >> 22);
        o[2] = static_cast<std::uint8_t>((s[0] + (1u << 21)) >> 22);
        o[3] = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// VideoRecorder

namespace {

// Gives FFmpeg's text for a negative error code. The buffer starts zeroed, so the result is a
// terminated string in every case.
std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Returns the extension with its dot, in lower case for ASCII letters: "out/Clip.MKV" gives
// ".mkv". A dot in a directory name does not count, so "run.1/clip" gives an empty string.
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

// Rounds to the nearest tick. av_rescale_rnd keeps the intermediate product from overflowing 64
// bits, which a plain multiplication of picoseconds by the tick rate could do.
std::int64_t PicosToTicks(pc::Picos ps) {
  return av_rescale_rnd(static_cast<std::int64_t>(ps), VideoRecorder::kTicksPerSecond,
                        static_cast<std::int64_t>(pc::kPicosPerSecond), AV_ROUND_NEAR_INF);
}

}  // namespace

// Holds the FFmpeg objects, the unfinished file and the timing state of one recording. It is built
// before Setup runs, so its destructor also clears up after a Setup that stops halfway.
struct VideoRecorder::Impl {
  std::string path;
  // The file actually written until Finish renames it; it lies in the same directory as path, so
  // the rename stays within one file system.
  std::string partial;
  bool delivery = false;  // .mp4
  int width = 0;
  int height = 0;

  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  // Owned by fmt and freed along with it, which is why Release does not free it separately.
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;    // the encoder's input
  std::vector<std::uint8_t> bgr0;  // .mp4: the scaled picture before conversion to 4:2:0
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  // True while fmt->pb is open and Release has to close it.
  bool fileOpen = false;
  bool finished = false;
  // Once set, the recording is over: AddFrame and Finish return this same message without touching
  // the released objects.
  std::string failure;

  // One scaler for each native raster size seen so far, kept so that switching back to an earlier
  // mode does not rebuild the weights.
  std::vector<std::unique_ptr<AreaScaler>> scalers;
  std::vector<std::uint8_t> previous;  // the last frame's native pixels
  int previousWidth = 0;
  int previousHeight = 0;

  std::uint64_t frames = 0;
  std::uint64_t lastNumber = 0;
  // Zero point of the recording; run starts and chapter times are measured from it.
  pc::Picos firstTime = 0;
  // Time of the current run's first frame and, in runStartPts, its tick. See AddFrame for what
  // makes a run.
  pc::Picos runStart = 0;
  std::int64_t runStartPts = 0;
  pc::Picos lastTime = 0;
  pc::Picos lastDuration = 0;
  pc::DisplayMode lastMode = pc::DisplayMode::Text;
  std::int64_t lastPts = -1;
  // Tick at which the latest frame ends, and so the end of the last chapter.
  std::int64_t endPts = 0;
  std::map<std::int64_t, std::int64_t> durations;  // by pts, of frames inside the encoder

  struct Chapter {
    std::string title;
    pc::Picos start;
  };
  std::vector<Chapter> chapters;

  // Closes the file before removing it. A recording dropped without a successful Finish leaves no
  // partial file behind.
  ~Impl() {
    Release();
    if (!finished && !partial.empty()) std::remove(partial.c_str());
  }

  // May be called repeatedly and at any stage of Setup, since each pointer is tested and is null
  // after its release. The file is closed before the format context goes, because
  // avformat_free_context does not close pb.
  void Release() {
    if (enc) avcodec_free_context(&enc);
    if (picture) av_frame_free(&picture);
    if (packet) av_packet_free(&packet);
    if (sws) sws_freeContext(sws);
    sws = nullptr;
    if (fmt) {
      if (fileOpen) avio_closep(&fmt->pb);
      fileOpen = false;
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  // Ends the recording for good: frees everything, deletes the partial file and stores the
  // message. It returns false so that callers can return its result directly; after the call fmt,
  // enc and picture are null.
  bool Fail(const std::string& reason, std::string* error) {
    Release();
    if (!partial.empty()) std::remove(partial.c_str());
    failure = "cannot record to '" + path + "': " + reason + " (the partial recording was removed)";
    if (error) *error = failure;
    return false;
  }

  bool Setup(std::string* error);
  bool Drain(bool flushing, std::string* error);
  bool WriteChapters(std::string* error);
};

// Builds the chain in the order FFmpeg needs: muxer, opened encoder, stream with the encoder's
// parameters, file, header, then the reusable picture and packet. An error at any step goes
// through Fail, which releases what exists so far.
bool VideoRecorder::Impl::Setup(std::string* error) {
  // Only FFmpeg's default level is changed, so a level set elsewhere in the process stays in
  // force.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);  // no encoder statistics

  if (avformat_alloc_output_context2(&fmt, nullptr, delivery ? "mp4" : "matroska",
                                     partial.c_str()) < 0 ||
      !fmt)
    return Fail("this FFmpeg has no " + std::string(delivery ? "MP4" : "Matroska") + " muxer",
                error);

  const AVCodec* codec = delivery ? avcodec_find_encoder_by_name("libx264")
                                  : avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec)
    return Fail(std::string("this FFmpeg has no ") + (delivery ? "libx264" : "FFV1") + " encoder",
                error);
  enc = avcodec_alloc_context3(codec);
  if (!enc) return Fail("out of memory", error);
  enc->width = width;
  enc->height = height;
  enc->sample_aspect_ratio = {1, 1};
  enc->time_base = {1, static_cast<int>(kTicksPerSecond)};
  enc->framerate = kNominalRate;
  enc->thread_count = 0;  // one per core
  if (delivery) {
    // 4:2:0 keeps one colour sample for each 2x2 block, which is why Open insists on even sides.
    // The tags below describe the BT.709, limited-range data that the sws conversion produces.
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(enc->priv_data, "preset", "medium", 0);
    av_opt_set(enc->priv_data, "profile", "high", 0);
    av_opt_set_double(enc->priv_data, "crf", 18, 0);
  } else {
    // The same byte order as AreaScaler writes, so master frames are scaled straight into the
    // encoder's picture with no conversion.
    enc->pix_fmt = AV_PIX_FMT_BGR0;
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_IEC61966_2_1;
    enc->colorspace = AVCOL_SPC_RGB;
    enc->color_range = AVCOL_RANGE_JPEG;
    // For FFV1 the level selects the bitstream version; version 3 supports the slices and slice
    // checksums requested below. A group size of 1 makes each frame decodable on its own, and
    // slice threads share the work inside a frame.
    enc->level = 3;
    enc->gop_size = 1;
    enc->thread_type = FF_THREAD_SLICE;
    av_opt_set_int(enc->priv_data, "slices", 24, 0);
    av_opt_set_int(enc->priv_data, "slicecrc", 1, 0);
  }
  // Such containers store the codec headers once, outside the packets. The flag has to be set
  // before avcodec_open2, when the encoder produces those headers.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int ret = avcodec_open2(enc, codec, nullptr);
  if (ret < 0) return Fail("cannot open the " + std::string(codec->name) + " encoder: " + AvError(ret), error);

  stream = avformat_new_stream(fmt, nullptr);
  if (!stream) return Fail("out of memory", error);
  // Only a proposal: writing the header may replace it with a time base the container prefers, so
  // Drain rescales every packet.
  stream->time_base = enc->time_base;
  ret = avcodec_parameters_from_context(stream->codecpar, enc);
  if (ret < 0) return Fail(AvError(ret), error);

  ret = avio_open(&fmt->pb, partial.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return Fail(AvError(ret), error);
  fileOpen = true;

  AVDictionary* options = nullptr;
  // Moves the MP4 index to the front when the trailer is written, so that playback can begin
  // before the whole file has been loaded.
  if (delivery) av_dict_set(&options, "movflags", "+faststart", 0);
  ret = avformat_write_header(fmt, &options);
  // The muxer leaves options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (ret < 0) return Fail(AvError(ret), error);

  picture = av_frame_alloc();
  packet = av_packet_alloc();
  if (!picture || !packet) return Fail("out of memory", error);
  // Format and size must be set before av_frame_get_buffer, which derives the buffer layout from
  // them.
  picture->format = enc->pix_fmt;
  picture->width = width;
  picture->height = height;
  ret = av_frame_get_buffer(picture, 0);
  if (ret < 0) return Fail(AvError(ret), error);

  if (delivery) {
    bgr0.resize(static_cast<std::size_t>(width) * height * 4);
    sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                         SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!sws) return Fail("cannot set up the conversion to 4:2:0", error);
    // Full-range RGB in, limited-range BT.709 out, in agreement with the encoder's colour tags.
    // The last three values leave brightness at 0 and contrast and saturation at 1.0 in 16.16
    // fixed point.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  }
  return true;
}

// Moves finished packets from the encoder to the muxer until none is ready. EAGAIN normally means
// that more frames are needed; after the flush no more can come, so there it is an error and only
// EOF ends the loop.
bool VideoRecorder::Impl::Drain(bool flushing, std::string* error) {
  for (;;) {
    int ret = avcodec_receive_packet(enc, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
      if (ret == AVERROR(EAGAIN) && flushing) return Fail("the encoder stalled while draining", error);
      return true;
    }
    if (ret < 0) return Fail("encoding failed: " + AvError(ret), error);
    // The encoder may hold frames back and return them in another order, so each packet finds its
    // duration by pts. It is filled in before the rescaling, which converts pts, dts and duration
    // together.
    auto it = durations.find(packet->pts);
    if (it != durations.end()) {
      packet->duration = it->second;
      durations.erase(it);
    }
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
    // Takes over the packet's data and leaves the packet blank, ready for the next round.
    ret = av_interleaved_write_frame(fmt, packet);
    if (ret < 0) return Fail(AvError(ret), error);
  }
}

// Hands the chapters to the muxer with each one ending where the next begins. Finish calls it once
// the last frame is in, because the final chapter ends at endPts.
bool VideoRecorder::Impl::WriteChapters(std::string* error) {
  if (chapters.empty()) return true;
  // A stable sort keeps chapters with equal starts in the order they were added, which decides the
  // one that survives below.
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
  const std::int64_t endNs = av_rescale_rnd(endPts, 1'000'000'000, kTicksPerSecond, AV_ROUND_NEAR_INF);
  struct Span {
    const std::string* title;
    std::int64_t start;
  };
  std::vector<Span> spans;
  for (const Chapter& c : chapters) {
    // Picoseconds to nanoseconds, rounded to nearest: 1700 ps after the first frame gives (1700 +
    // 500) / 1000 = 2. A chapter set before the first frame starts at 0.
    const std::int64_t start =
        c.start <= firstTime ? 0 : static_cast<std::int64_t>((c.start - firstTime + 500) / 1000);
    // A chapter that begins at or after the end of the video would have no length and is dropped.
    if (start >= endNs) continue;
    // Of chapters that start together only the last one named has any length.
    if (!spans.empty() && spans.back().start == start) spans.pop_back();
    // Starts now rise strictly. With A and B at 0 s, C at 5 s and an end at 8 s, B runs from 0 to
    // 5 and C from 5 to 8. The title pointers stay valid because chapters is not changed after the
    // sort.
    spans.push_back({&c.title, start});
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Allocated with FFmpeg's allocator, since avformat_free_context frees the chapters together
    // with the context.
    auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!ch) return Fail("out of memory", error);
    ch->id = static_cast<std::int64_t>(i) + 1;
    ch->time_base = {1, 1'000'000'000};
    ch->start = spans[i].start;
    ch->end = i + 1 < spans.size() ? spans[i + 1].start : endNs;
    av_dict_set(&ch->metadata, "title", spans[i].title->c_str(), 0);
    void* grown = av_realloc_array(fmt->chapters, fmt->nb_chapters + 1, sizeof(AVChapter*));
    // The old array is still intact and owned by fmt, but this chapter is not in it yet and must
    // be freed here.
    if (!grown) {
      av_dict_free(&ch->metadata);
      av_free(ch);
      return Fail("out of memory", error);
    }
    fmt->chapters = static_cast<AVChapter**>(grown);
    fmt->chapters[fmt->nb_chapters++] = ch;
  }
  return true;
}

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the unique_ptr needs the complete Impl to destroy it.
VideoRecorder::~VideoRecorder() = default;

const std::string& VideoRecorder::path() const { return impl_->path; }
// Counts frames accepted by the encoder, some of which may still be waiting inside it.
std::uint64_t VideoRecorder::framesWritten() const { return impl_->frames; }

// Checks the name, the size and the target before anything is created, then sets up the encoder
// and the partial file. Returns null with a message in *error on failure, so error must not be
// null.
std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::string& path, int width, int height,
                                                   std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext != ".mkv" && ext != ".mp4") {
    *error = "cannot record to '" + path +
             "': the name must end in .mkv (lossless FFV1 master) or .mp4 (H.264)";
    return nullptr;
  }
  // The 4:3 test is multiplied out to stay exact: 640x480 passes because 640 * 3 = 480 * 4 = 1920.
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
  // A path that does not exist yet passes; an existing regular file is replaced when Finish
  // renames.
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
  if (!impl->Setup(error)) return nullptr;
  return std::unique_ptr<VideoRecorder>(new VideoRecorder(std::move(impl)));
}

// Checks the frame, gives it a tick, scales it unless it repeats the one before, encodes it and
// drains what is ready. A malformed or out-of-order frame ends the whole recording through Fail,
// not just this call.
bool VideoRecorder::AddFrame(const pc::Frame& frame, std::string* error) {
  Impl& m = *impl_;
  if (!m.failure.empty()) {
    *error = m.failure;
    return false;
  }
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
  if (frame.width <= 0 || frame.height <= 0 || frame.width > 4096 || frame.height > 4096 ||
      frame.rgb.size() != static_cast<std::size_t>(frame.width) * frame.height * 3)
    return m.Fail("frame " + std::to_string(frame.number) + " has " +
                      std::to_string(frame.rgb.size()) + " bytes for a " +
                      std::to_string(frame.width) + "x" + std::to_string(frame.height) + " raster",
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
                        std::to_string(m.lastNumber) + " at " + std::to_string(m.lastTime) + " ps",
                    error);
    const pc::Picos gap = frame.time - m.lastTime;
    const pc::Picos slack = 1000;  // 1 ns of rounding in the virtual clock
    // The slack is added on the left instead of being subtracted from the duration, so no
    // difference can drop below zero. After a frame of 20,000,000,000 ps, a gap of 20,000,000,900
    // ps continues the run and one of 20,000,002,000 ps starts a new one.
    const bool sameRun = frame.mode == m.lastMode && gap + slack >= m.lastDuration &&
                         gap <= m.lastDuration + slack;
    if (!sameRun) {
      m.runStart = frame.time;
      m.runStartPts = PicosToTicks(frame.time - m.firstTime);
    }
    // Measured from the start of the run each time, so rounding errors do not add up from frame to
    // frame.
    pts = m.runStartPts + PicosToTicks(frame.time - m.runStart);
    // Ticks must rise strictly for the encoder, and they also serve as unique keys in durations.
    if (pts <= m.lastPts) pts = m.lastPts + 1;  // closer than one tick: keep the order
  }
  const std::int64_t duration = std::max<std::int64_t>(1, PicosToTicks(frame.duration));

  AreaScaler* scaler = nullptr;
  for (auto& s : m.scalers)
    if (s->srcWidth() == frame.width && s->srcHeight() == frame.height) scaler = s.get();
  if (!scaler) {
    m.scalers.push_back(std::make_unique<AreaScaler>(frame.width, frame.height, m.width, m.height));
    scaler = m.scalers.back().get();
  }

  // The encoder may still hold a reference to the picture's buffers. This call then copies them,
  // contents included, which the shortcut for repeated frames depends on.
  int ret = av_frame_make_writable(m.picture);
  if (ret < 0) return m.Fail(AvError(ret), error);
  // A held picture (the same pixels as the frame before) keeps the converted picture as it is.
  const bool same = m.frames > 0 && frame.width == m.previousWidth &&
                    frame.height == m.previousHeight && frame.rgb == m.previous;
  if (!same) {
    if (m.delivery) {
      scaler->Scale(frame.rgb.data(), m.bgr0.data(), static_cast<std::ptrdiff_t>(m.width) * 4);
      const std::uint8_t* src[1] = {m.bgr0.data()};
      const int srcStride[1] = {m.width * 4};
      sws_scale(m.sws, src, srcStride, 0, m.height, m.picture->data, m.picture->linesize);
    } else {
      // The encoder's rows may be padded, so the picture's own line size is passed as the stride.
      scaler->Scale(frame.rgb.data(), m.picture->data[0], m.picture->linesize[0]);
    }
    m.previous = frame.rgb;
    m.previousWidth = frame.width;
    m.previousHeight = frame.height;
  }

  m.picture->pts = pts;
  m.durations[pts] = duration;
  // The previous call drained the encoder until it asked for input, so it can take this frame at
  // once.
  ret = avcodec_send_frame(m.enc, m.picture);
  if (ret < 0) return m.Fail("encoding failed: " + AvError(ret), error);
  ++m.frames;
  m.lastNumber = frame.number;
  m.lastTime = frame.time;
  m.lastDuration = frame.duration;
  m.lastMode = frame.mode;
  m.lastPts = pts;
  m.endPts = pts + duration;
  return m.Drain(false, error);
}

// Takes a time on the same clock as frame.time, in any order. Nothing is checked or written here;
// Finish sorts and trims the list.
void VideoRecorder::AddChapter(const std::string& title, pc::Picos start) {
  impl_->chapters.push_back({title, start});
}

// Completes the file in a fixed order: flush the encoder, add the chapters, write the trailer,
// close, rename. The requested path is touched only by the last step, so an earlier file there
// survives a failure before it.
bool VideoRecorder::Finish(std::string* error) {
  Impl& m = *impl_;
  if (!m.failure.empty()) {
    *error = m.failure;
    return false;
  }
  if (m.finished) {
    *error = "the recording to '" + m.path + "' is already finished";
    return false;
  }
  if (m.frames == 0) return m.Fail("no frame was recorded", error);
  // A null frame tells the encoder that no more input follows, so it gives up the frames it still
  // holds.
  int ret = avcodec_send_frame(m.enc, nullptr);
  if (ret < 0) return m.Fail("encoding failed: " + AvError(ret), error);
  if (!m.Drain(true, error)) return false;
  if (!m.WriteChapters(error)) return false;
  ret = av_write_trailer(m.fmt);
  if (ret < 0) return m.Fail(AvError(ret), error);
  // Cleared before closing, so that Release does not close again if this fails. The result matters
  // because buffered data may reach the disk only now.
  m.fileOpen = false;
  ret = avio_closep(&m.fmt->pb);
  if (ret < 0) return m.Fail(AvError(ret), error);
  if (std::rename(m.partial.c_str(), m.path.c_str()) != 0)
    return m.Fail(std::string("cannot rename the finished file: ") + std::strerror(errno), error);
  // Set only after the rename has succeeded; from here on the destructor leaves the files alone.
  m.finished = true;
  m.Release();
  return true;
}

}  // namespace host

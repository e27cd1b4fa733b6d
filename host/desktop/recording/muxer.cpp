// The recording's muxer: Matroska for the master (bit-exact: no random segment ID, no library
// version), MP4 with faststart for the delivery file; one video stream, the chapters, and the
// finished file moved from "<path>.partial" to its name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/desktop/recording/session.h"

namespace host::recording {

bool Session::OpenMuxer(std::string* error) {
  if (avformat_alloc_output_context2(&fmt, nullptr, delivery ? "mp4" : "matroska",
                                     partial.c_str()) < 0 ||
      !fmt)
    return Fail("this FFmpeg has no " + std::string(delivery ? "MP4" : "Matroska") + " muxer",
                error);

  // No random segment ID, no library version: the same frames give the same master file.
  if (!delivery) fmt->flags |= AVFMT_FLAG_BITEXACT;
  return true;
}

// The stream, with the parameters of the encoder `first`, and the file's header.
bool Session::StartFile(const AVCodecContext* first, std::string* error) {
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

bool Session::Write(AVPacket* packet, std::string* error) {
  // Under mu.
  packet->stream_index = stream->index;
  av_packet_rescale_ts(packet, codecTimeBase, stream->time_base);
  const int ret = av_interleaved_write_frame(fmt, packet);
  if (ret < 0) return NoteLocked(AvError(ret), error);
  return true;
}

bool Session::WriteChapters(std::string* error) {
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

// The index and the trailer written, the file closed and moved to its name.
bool Session::FinishFile(std::string* error) {
  int ret = av_write_trailer(fmt);
  if (ret < 0) return Fail(AvError(ret), error);
  fileOpen = false;
  ret = avio_closep(&fmt->pb);
  if (ret < 0) return Fail(AvError(ret), error);
  if (std::rename(partial.c_str(), path.c_str()) != 0)
    return Fail(std::string("cannot rename the finished file: ") + std::strerror(errno), error);
  return true;
}

}  // namespace host::recording

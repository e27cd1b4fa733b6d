// The video recorder: every finished frame of the emulated PC, in order and at its own virtual
// time, into one continuous video file across every mode change.
//
// By the file name's extension:
//   .mkv  the lossless master: FFV1 (level 3, 24 slices with CRCs, range coder, RGB, every frame
//         a key frame) in Matroska, with the scene chapters; written bit-exact, so the same
//         frames and chapters give the same file on any machine;
//   .mp4  the delivery encode: H.264 (x264 "medium", CRF 18, 4:2:0, BT.709) in MP4 with
//         "faststart"; FFmpeg stores the same chapters there as a chapter list and a chapter
//         text track (a second, non-video stream).
//
// Picture: every raster (720x400 text, 320x400 mode 13h and planar, 640x480 VESA) fills the whole
// 4:3 recording raster, as a VGA monitor spread every mode over the same tube (area_scaler.h).
//
// Time: a frame's presentation time is its virtual time minus the first recorded frame's, so
// gaps (a mode change) stay gaps. Timestamps are counted in kTicksPerSecond ticks (25 dot clocks
// of 25.175 MHz), in which a 70 Hz frame (800x449 dots) lasts exactly 14368 ticks and a 60 Hz VESA
// frame (800x525 dots) exactly 16800; each timestamp is rounded from the exact virtual time, never
// summed from rounded durations, so nothing drifts (timing of another dot clock, such as 28.322
// MHz, is kept to half a tick). The MP4 track keeps those ticks as they are. FFmpeg's Matroska
// muxer stores milliseconds only, so the .mkv timestamps are the same times rounded to the
// nearest millisecond (frames last 14 or 15 ms there, never drifting); its chapters keep
// nanoseconds.
//
// Threads: the caller's thread only compares each frame with the one before and copies a
// changed one into a queue bounded by its bytes (AddFrame waits while it is full). Lanes, each
// with its own thread, take the changed pictures from the queue: the master's lanes (one per
// core) scale a few successive pictures and code their slices with our own FFV1 encoder
// (ffv1_encoder.h), any lane any slice, and write the packets in frame order; FFmpeg's FFV1
// encoder only gives the stream header, and codes the pictures itself (a few encoders on
// successive pictures, about 250 MB each) when its packets would not be ours; the delivery
// file's lanes scale and convert pictures for its H.264 encoder, fed in frame order by a
// thread of its own (x264 runs its own threads). So the emulation runs on while earlier
// frames are encoded. A frame whose picture is the same as the one before costs no scaling: the
// master writes the previous FFV1 packet again at the frame's own time (FFV1 codes each frame on
// its own, so this is the very packet encoding it would give); H.264 gets the converted picture
// again. With 12 cores or more the delivery file is coded in parts by two H.264 encoders at once
// (x264 keeps only about five cores busy on one stream: its look-ahead decides frame after
// frame), taking turns: a part starts with a key frame (IDR: no frame refers across it) at a
// picture that changed, after a run of frames, and ends with a P-frame; the parts' packets are
// written in frame order as one stream, with the decoding times one encoder gives. Lanes and
// encoder threads are sized by the cores this process may use. A failure in a lane (a full
// disk, say) is reported by the next AddFrame or by Finish.
// On any error the recording stops for good: the partial file is removed and every later call
// reports the same error. Until Finish succeeds the data goes to "<path>.partial", so an existing
// file at <path> is replaced only by a complete recording.
//
// This folder: recorder (this API, the frames timed and queued, the recording's life), session.h
// (what its parts share), frame_queue.h, area_scaler, master (the .mkv's lanes and our encoder's
// check against FFmpeg's), delivery.cpp and h264_parts.h (the .mp4's lanes and x264 parts),
// muxer.cpp (the container, the chapters, the finished file), ffv1_encoder (our FFV1 encoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/desktop/recording/recording_options.h"
#include "platform/frame.h"

namespace host {

namespace recording {
struct Session;
}

class VideoRecorder {
 public:
  static constexpr std::int64_t kTicksPerSecond = recording::kTicksPerSecond;

  // Starts a recording into `path` (".mkv" or ".mp4", any case) with a width x height raster:
  // 4:3, both even (4:2:0 chroma), at most 7680x5760. nullptr with *error set when the path can't
  // be written or the arguments are wrong.
  static std::unique_ptr<VideoRecorder> Open(const std::string& path, int width, int height,
                                             std::string* error, const RecorderTuning& tuning = {});
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // Scales and encodes one finished frame. Frames must come in the order of their virtual time.
  bool AddFrame(const pc::Frame& frame, std::string* error);

  // A chapter starting at virtual time `start`; it ends where the next begins, the last at the end
  // of the last frame. Chapters before the first frame start at 0; those at or after the end of
  // the last frame are left out.
  void AddChapter(const std::string& title, pc::Picos start);

  // Drains the encoder, writes the chapters and the index, and moves the file to its name.
  bool Finish(std::string* error);

  const std::string& path() const;
  std::uint64_t framesAdded() const;  // taken by AddFrame so far

 private:
  explicit VideoRecorder(std::unique_ptr<recording::Session> session);
  std::unique_ptr<recording::Session> impl_;
};

}  // namespace host

// A recording under way, as the recorder, the master and the delivery file share it: the queue of
// frames between the caller and the lanes, the lanes and the H.264 encoders with their threads,
// the file, and the caller's own timing and chapters. The parts that share it work under one
// mutex; each file of this folder holds the members of one of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "host/desktop/recording/area_scaler.h"
#include "host/desktop/recording/ffv1_encoder.h"
#include "host/desktop/recording/frame_queue.h"
#include "host/desktop/recording/h264_parts.h"
#include "host/desktop/recording/recording_options.h"
#include "platform/frame.h"

namespace host {

inline std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

namespace recording {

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

// The recording's shared state, and the members of each part that works on it.
struct Session {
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

  // The recording's life (recorder.cpp): its errors, its end.
  ~Session();
  void Release();
  bool NoteLocked(const std::string& reason, std::string* error);
  bool Note(const std::string& reason, std::string* error);
  bool Fail(const std::string& reason, std::string* error);
  bool Cleanup(std::string* error);
  bool Failed();
  void StopLanes(bool discard);

  // The recorder (recorder.cpp): the muxer and the encoders set up, the lanes' work.
  bool Setup(std::string* error);
  AVCodecContext* OpenEncoder(int threads, std::string* error);
  bool OpenLane(Lane& lane, int threads, std::string* error);
  void Work(Lane& lane);

  // The master (master.cpp).
  using EncoderPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
  const AVCodecContext* SetupMaster(int cores, EncoderPtr& header, std::string* error);
  bool SetFfv1Options(AVCodecContext* enc, std::string* error);
  bool SetupNativeMaster(const AVCodecContext* header);
  void WorkOnMaster(Lane& lane);
  void WorkOnSlices();
  bool ScaleForMaster(Lane& lane, const Pixels& pixels);
  AVPacket* EncodeMaster(Lane& lane, std::int64_t pts);
  void WriteMaster();

  // The delivery file (delivery.cpp).
  const AVCodecContext* SetupDelivery(int cores, std::string* error);
  bool SetH264Options(AVCodecContext* enc, std::string* error);
  void ConvertForH264(Lane& lane);
  void FeedH264(H264Encoder& encoder);
  AVFrame* Convert(Lane& lane, const Pixels& pixels);
  bool DrainH264(H264Encoder& encoder, bool flushing);
  bool TakeH264Packet(H264Encoder& encoder, AVPacket* packet);
  bool WriteFinishedParts();
  void CloseLastPart(bool more);
  bool WriteH264(AVPacket* packet);

  // The muxer (muxer.cpp).
  bool OpenMuxer(std::string* error);
  bool StartFile(const AVCodecContext* first, std::string* error);
  bool Write(AVPacket* packet, std::string* error);
  bool WriteChapters(std::string* error);
  bool FinishFile(std::string* error);
};

}  // namespace recording
}  // namespace host

/*
 * Turns frames into PNG files through two queues under one mutex: `order` holds a job from Add
 * until its file is written, `work` holds it only until an encoder takes its picture. Add puts a
 * changed picture on both and a repeat on `order` alone. The Encode threads finish in any order,
 * while Write takes jobs strictly from the front of `order`. The first error goes into `failure`,
 * which ends the threads and is what Add and Finish report. Finish and the destructor both shut
 * down through Stop.
 */
#include "host/desktop/frame_folder.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/common/png_writer.h"
#include "host/desktop/cores.h"

namespace host {
namespace {

// The queue holds at most this many bytes of pictures and encoded files, and this many frames.
constexpr std::size_t kQueueBytes = 64u << 20;
// Repeats cost no bytes, so this count is what bounds a long run of them.
constexpr std::size_t kQueueFrames = 512;

}  // namespace

struct FrameFolder::Impl {
  struct Job {
    std::uint64_t number = 0;
    std::shared_ptr<pc::Frame> picture;               // null: the picture of the frame before
    std::shared_ptr<const std::vector<std::uint8_t>> png;  // once encoded
    std::string error;                                // encoding failed
    // This job's share of queuedBytes: a 640x400 picture adds 768000, and a PNG of 20000 bytes
    // raises it to 788000, which Write takes off again.
    std::size_t cost = 0;
    bool encoded = false;
  };

  std::string dir;
  std::mutex mu;
  std::condition_variable wake;   // encoders: a picture to encode, or the end
  std::condition_variable turn;   // writer: the next file is ready, or the end
  std::condition_variable room;   // caller: space in the queue
  std::deque<std::shared_ptr<Job>> order;  // every frame not yet written, in order
  std::deque<std::shared_ptr<Job>> work;   // pictures not yet taken by an encoder
  std::size_t queuedBytes = 0;
  bool stopping = false;
  std::string failure;
  std::vector<std::thread> encoders;
  std::thread writer;

  // The caller's own.
  std::shared_ptr<const pc::Frame> last;  // the last picture that changed
  bool finished = false;

  void Encode() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return !work.empty() || stopping || !failure.empty(); });
      // Stopping alone does not end an encoder while `work` holds pictures; a failure does.
      if (!failure.empty() || work.empty()) return;
      std::shared_ptr<Job> job = std::move(work.front());
      work.pop_front();
      lock.unlock();
      auto png = std::make_shared<std::vector<std::uint8_t>>();
      std::string why;
      const bool ok = EncodePng(*job->picture, png.get(), &why);
      lock.lock();
      // Cleared under the same lock as `encoded` is set: Write takes a null picture for a repeat,
      // so it must not see one before the result is in.
      job->picture.reset();
      if (ok) {
        job->cost += png->size();
        queuedBytes += png->size();
        job->png = std::move(png);
      } else {
        job->error = why;
      }
      job->encoded = true;
      turn.notify_one();
    }
  }

  void Write() {
    std::shared_ptr<const std::vector<std::uint8_t>> previous;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      turn.wait(lock, [&] {
        if (!failure.empty()) return true;
        if (order.empty()) return stopping;
        return !order.front()->picture || order.front()->encoded;
      });
      if (!failure.empty() || order.empty()) return;
      // The job stays in `order` during the write, so it still counts against the queue's limits.
      std::shared_ptr<Job> job = order.front();
      lock.unlock();
      std::string error = job->error;
      if (error.empty()) {
        // Kept beyond its job for the repeats: if frames 5, 6 and 7 are alike, 6 and 7 write frame
        // 5's bytes.
        if (job->png) previous = job->png;
        if (!previous) error = "frame " + std::to_string(job->number) + " repeats a picture never written";
      }
      const std::string name = dir + "/" + FileName(job->number);
      const std::string partial = name + ".partial";
      if (error.empty() && WriteFileBytes(partial, *previous, &error) &&
          std::rename(partial.c_str(), name.c_str()) != 0) {
        error = "cannot rename " + partial + " to " + name + ": " + std::strerror(errno);
        std::remove(partial.c_str());
      }
      lock.lock();
      order.pop_front();
      queuedBytes -= job->cost;
      // The caller wakes only once mu is free, so it also sees a failure set just below.
      room.notify_all();
      if (!error.empty()) {
        failure = error;
        wake.notify_all();
        return;
      }
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    wake.notify_all();
    // The encoders go first, so every queued picture is settled before the writer is joined. A
    // second call finds no thread joinable.
    for (std::thread& t : encoders)
      if (t.joinable()) t.join();
    turn.notify_all();
    if (writer.joinable()) writer.join();
  }
};

FrameFolder::FrameFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FrameFolder::~FrameFolder() { impl_->Stop(); }

std::string FrameFolder::FileName(std::uint64_t number) {
  char name[32];
  // Six digits are a minimum: 42 gives frame-000042.png, 1234567 gives frame-1234567.png. The
  // longest 64-bit number needs 31 bytes with the terminator.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(number));
  return name;
}

std::unique_ptr<FrameFolder> FrameFolder::Open(const std::string& dir, int threads) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  if (threads <= 0) threads = std::max(1, UsableCores() - 1);
  Impl* m = impl.get();
  for (int i = 0; i < threads; ++i) impl->encoders.emplace_back([m] { m->Encode(); });
  impl->writer = std::thread([m] { m->Write(); });
  return std::unique_ptr<FrameFolder>(new FrameFolder(std::move(impl)));
}

bool FrameFolder::Add(const pc::Frame& frame, std::string* error) {
  Impl& m = *impl_;
  if (m.finished) {
    *error = "the frames in " + m.dir + " are already finished";
    return false;
  }
  auto job = std::make_shared<Impl::Job>();
  job->number = frame.number;
  const bool repeat = m.last && m.last->width == frame.width && m.last->height == frame.height &&
                      m.last->aspectNum == frame.aspectNum && m.last->aspectDen == frame.aspectDen &&
                      m.last->rgb.size() == frame.rgb.size() &&
                      std::memcmp(m.last->rgb.data(), frame.rgb.data(), frame.rgb.size()) == 0;
  if (!repeat) {
    // One copy serves both the encoder and the next comparison; neither changes it, so Add
    // compares without the lock.
    job->picture = std::make_shared<pc::Frame>(frame);
    job->cost = frame.rgb.size();
    m.last = job->picture;
  }
  std::unique_lock<std::mutex> lock(m.mu);
  m.room.wait(lock, [&] {
    // An empty queue takes a picture of any size; one larger than kQueueBytes would otherwise wait
    // forever.
    return !m.failure.empty() ||
           (m.order.size() < kQueueFrames && (m.queuedBytes == 0 || m.queuedBytes + job->cost <= kQueueBytes));
  });
  if (!m.failure.empty()) {
    *error = m.failure;
    return false;
  }
  m.queuedBytes += job->cost;
  m.order.push_back(job);
  if (repeat) {
    m.turn.notify_one();
  } else {
    m.work.push_back(job);
    m.wake.notify_one();
  }
  return true;
}

bool FrameFolder::Finish(std::string* error) {
  Impl& m = *impl_;
  m.Stop();
  m.finished = true;
  if (m.failure.empty()) return true;
  *error = m.failure;
  return false;
}

}  // namespace host

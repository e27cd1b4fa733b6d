/*
 * Wraps the desktop's recorder, frame folder, raw terminal and terminal view in small adapters, so
 * that the run loop sees only the interfaces they implement. DesktopOutputs opens the concrete
 * object, and the adapter then owns it and forwards calls to it. The terminal picture adapter does
 * more: it can measure a program's length in a forked child and add the result to later status
 * updates. The two-argument Run supplies these outputs to the three-argument one.
 */
#include "host/desktop/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/desktop/frame_folder.h"
#include "host/desktop/recording/recorder.h"
#include "host/desktop/terminal.h"
#include "host/desktop/terminal_view.h"
#include "host/desktop/window.h"

extern char** environ;

namespace host {

namespace {

class RecorderOutput : public Recording {
 public:
  explicit RecorderOutput(std::unique_ptr<VideoRecorder> r) : r_(std::move(r)) {}
  bool AddFrame(const pc::Frame& f, std::string* error) override { return r_->AddFrame(f, error); }
  void AddChapter(const std::string& name, pc::Picos start) override { r_->AddChapter(name, start); }
  bool Finish(std::string* error) override { return r_->Finish(error); }
  std::uint64_t framesAdded() const override { return r_->framesAdded(); }

 private:
  std::unique_ptr<VideoRecorder> r_;
};

class FolderOutput : public FrameFiles {
 public:
  explicit FolderOutput(std::unique_ptr<FrameFolder> f) : f_(std::move(f)) {}
  bool Add(const pc::Frame& frame, std::string* error) override { return f_->Add(frame, error); }
  bool Finish(std::string* error) override { return f_->Finish(error); }

 private:
  std::unique_ptr<FrameFolder> f_;
};

class TerminalKeys : public TypedKeys {
 public:
  bool Active() const override { return t_.Active(); }
  std::vector<pc::KeyCode> ReadKeys() override { return t_.ReadKeys(); }

 private:
  RawTerminal t_{0};
};

class TerminalViewOutput : public TerminalPictures {
 public:
  explicit TerminalViewOutput(std::unique_ptr<TerminalView> v) : v_(std::move(v)) {}
  // Runs before v_ is destroyed, so no child or open pipe outlives the adapter.
  ~TerminalViewOutput() override { StopMeasuring(); }
  void Present(const pc::Frame& f) override { v_->Present(f); }
  void SetStatus(const TerminalStatus& s) override {
    // Polling happens here, so a finished measurement shows up with the next status. Whatever
    // length the caller put in s is replaced, by 0 until the result is in.
    TakeLength();
    TerminalStatus withLength = s;
    withLength.length = length_;
    v_->SetStatus(withLength);
  }
  void LeaveScreen() override { v_->LeaveScreen(); }

  // In a child process (a copy of this one, so that the PC here plays on meanwhile), out of the
  // terminal's reach.
  void MeasureLength(std::function<pc::Picos()> length) override {
#ifdef __linux__
    // One measurement at a time: child_ stays set until StopMeasuring, and a call made meanwhile
    // is ignored.
    if (child_ > 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // no Ctrl+C, Ctrl+Z or resize from the terminal
      // Covers a parent that dies without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Handlers set in the parent are inherited through fork and would otherwise run in the child
      // too.
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      close(fds[0]);
      const pc::Picos result = length();
      (void)!::write(fds[1], &result, sizeof result);
      // Unlike exit, this skips atexit handlers and the flushing of stdio buffers copied from the
      // parent.
      _exit(0);
    }
    // With the parent's write end left open, read would never report end of file after a child
    // that died without a result.
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    // SetStatus must not wait for the child, so an empty pipe has to give EAGAIN instead of
    // blocking.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    child_ = pid;
    pipe_ = fds[0];
#else
    (void)length;  // no fork(): the length stays unknown
#endif
  }

 private:
  void TakeLength() {
    if (pipe_ < 0) return;
    pc::Picos length = 0;
    // A full value is the result; 0 means the child ended without one. EAGAIN (still working) and
    // EINTR leave the measurement running for the next poll, while other errors end it.
    const ssize_t n = ::read(pipe_, &length, sizeof length);
    if (n == sizeof length) length_ = length;
    if (n == sizeof length || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) StopMeasuring();
  }
  // Can be called repeatedly, since both members go back to -1. length_ is kept, so a known length
  // outlasts its child.
  void StopMeasuring() {
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (child_ > 0) {
      kill(child_, SIGKILL);
      // Reaps the child, which would otherwise remain a zombie. Until then its pid can't be
      // reused, so the kill above can't hit another process.
      waitpid(child_, nullptr, 0);
    }
    child_ = -1;
  }

  std::unique_ptr<TerminalView> v_;
  pc::Picos length_ = 0;  // 0 while not known
  pid_t child_ = -1;
  int pipe_ = -1;
};

}  // namespace

std::unique_ptr<Recording> DesktopOutputs::OpenRecording(const std::string& path, int width, int height,
                                                         std::string* error) {
  auto r = VideoRecorder::Open(path, width, height, error);
  if (!r) return nullptr;
  return std::make_unique<RecorderOutput>(std::move(r));
}

std::unique_ptr<FrameFiles> DesktopOutputs::OpenFrameFiles(const std::string& dir, std::string*) {
  return std::make_unique<FolderOutput>(FrameFolder::Open(dir));
}

std::unique_ptr<Screen> DesktopOutputs::OpenWindow(std::string* why) {
  return Window::Open(WindowOptions{}, why);
}

std::unique_ptr<TypedKeys> DesktopOutputs::OpenTypedKeys() {
  // With input from a pipe or file there are no typed keys, and the caller gets null.
  if (!isatty(0)) return nullptr;
  return std::make_unique<TerminalKeys>();
}

std::unique_ptr<TerminalPictures> DesktopOutputs::OpenTerminalPictures(std::string_view graphicsName,
                                                                       std::string* why) {
  TerminalGraphics graphics = TerminalGraphics::Auto;
  ParseTerminalGraphics(graphicsName, &graphics);
  std::vector<std::string> env;
  // environ ends with a null entry and may itself be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto view = TerminalView::Open(1, graphics, env, why);
  if (!view) {
    if (graphics == TerminalGraphics::None) why->clear();  // none asked for: nothing to say
    return nullptr;
  }
  return std::make_unique<TerminalViewOutput>(std::move(view));
}

int Run(const Options& options, const Program& program) {
  // Lives on this stack frame, so it stays valid until the inner Run returns.
  DesktopOutputs outputs;
  return Run(options, program, outputs);
}

}  // namespace host

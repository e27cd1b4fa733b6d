// The program built without the window (SDL2) and the video recorder (FFmpeg), and without PNG
// files where libpng is missing and terminal pictures where libchafa or libpng is (other platforms,
// WebAssembly): asked for one of them, the program says that this build has none. No Window or VideoRecorder is ever made here, so their other
// members are defined for the run loop's link only.
#include <cstdio>
#include <cstdlib>

#include "host/common/png_writer.h"
#include "host/desktop/recording/recorder.h"
#include "host/desktop/terminal_view.h"
#include "host/desktop/window.h"

namespace host {

namespace {

// Because this never returns, the members below with a result type can call it and need no return
// statement or made-up value.
[[noreturn]] void NeverMade(const char* what) {
  std::fprintf(stderr, "neonlagoon: %s used in a build without it\n", what);
  std::abort();
}

}  // namespace

// Even an empty Impl has to be defined before the constructor and destructor, since unique_ptr
// needs the complete type to delete it.
struct Window::Impl {};
Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;
// The null result is what keeps the members below from being reached: a caller without a Window
// has nothing to call them on. The reason is written only if the caller passed somewhere to put
// it.
std::unique_ptr<Window> Window::Open(const WindowOptions&, std::string* whyNot) {
  if (whyNot) *whyNot = "this build has no window (made without SDL2)";
  return nullptr;
}
void Window::OnFrame(const pc::Frame&) { NeverMade("the window"); }
void Window::Pump() { NeverMade("the window"); }
std::vector<pc::KeyCode> Window::TakeKeys() { NeverMade("the window"); }
bool Window::QuitRequested() const { NeverMade("the window"); }
int Window::TakeSceneSteps() { NeverMade("the window"); }
void Window::SetSeeking(const std::string&) { NeverMade("the window"); }
void Window::Resync() { NeverMade("the window"); }

namespace recording {
// Completes the type that VideoRecorder's unique_ptr deletes, so it must stay ahead of the
// destructor.
struct Session {};
}  // namespace recording
VideoRecorder::VideoRecorder(std::unique_ptr<recording::Session> session) : impl_(std::move(session)) {}
VideoRecorder::~VideoRecorder() = default;
// Fails before touching the path, so no file is created or truncated.
std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::string& path, int, int, std::string* error,
                                                   const RecorderTuning&) {
  if (error) *error = "cannot record " + path + ": this build has no video recorder (made without FFmpeg)";
  return nullptr;
}
bool VideoRecorder::AddFrame(const pc::Frame&, std::string*) { NeverMade("the recorder"); }
void VideoRecorder::AddChapter(const std::string&, pc::Picos) { NeverMade("the recorder"); }
bool VideoRecorder::Finish(std::string*) { NeverMade("the recorder"); }
std::uint64_t VideoRecorder::framesAdded() const { NeverMade("the recorder"); }

#if !NL_HAVE_TERMINAL_PICTURES
struct TerminalView::Impl {};
TerminalView::TerminalView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TerminalView::~TerminalView() = default;
// Two different reasons end in the same null: with None the message names the user's own setting,
// and with any other value it names the libraries the build was made without.
std::unique_ptr<TerminalView> TerminalView::Open(int, TerminalGraphics want, const std::vector<std::string>&,
                                                 std::string* why) {
  if (why) *why = want == TerminalGraphics::None ? "pictures are off (--terminal-graphics none)"
                                                 : "this build draws no pictures (made without libchafa or libpng)";
  return nullptr;
}
void TerminalView::Present(const pc::Frame&) { NeverMade("the terminal's pictures"); }
void TerminalView::SetStatus(const TerminalStatus&) { NeverMade("the terminal's pictures"); }
void TerminalView::LeaveScreen() { NeverMade("the terminal's pictures"); }
bool TerminalView::OnScreen() const { NeverMade("the terminal's pictures"); }
TerminalViewStats TerminalView::Stats() const { NeverMade("the terminal's pictures"); }
// Unlike its neighbours this returns quietly instead of aborting.
void TerminalView::Loop() {}
#endif

#if !NL_HAVE_PNG
// These are free functions that need no object, so a call can really arrive here. They therefore
// report an ordinary failure through false and *error, where the members above abort.
bool WritePng(const std::string& path, const pc::Frame&, std::string* error) {
  if (error) *error = "cannot write " + path + ": this build writes no PNG files (made without libpng)";
  return false;
}
// The output vector is left as it was, so its contents mean nothing after a false.
bool EncodePng(const pc::Frame&, std::vector<std::uint8_t>*, std::string* error) {
  if (error) *error = "this build makes no PNG files (made without libpng)";
  return false;
}
// Refuses even though the bytes are already made and writing them would not need libpng; the file
// is not created.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>&, std::string* error) {
  if (error) *error = "cannot write " + path + ": this build writes no PNG files (made without libpng)";
  return false;
}
#endif

}  // namespace host

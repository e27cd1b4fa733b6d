/*
 * Runs a program on the virtual PC and connects it to the desktop: window or terminal, key script,
 * trace file and PNG frames. Run prepares these, powers the machine on, attaches a HostSide as
 * observer and calls the program on the same thread. While it runs, the machine's callbacks pass
 * text and frames out and typed keys in. The program can be ended from inside a callback by an
 * exception, and Run turns each kind of ending into an exit status.
 */
#include "host/runner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/keyscript.h"
#include "host/pacer.h"
#include "host/png_writer.h"
#include "host/terminal.h"
#include "host/window.h"
#include "platform/dos/dos.h"
#include "platform/machine.h"

namespace host {
namespace {

// Virtual time, not wall time.
constexpr pc::Picos kAfterglow = 2 * pc::kPicosPerSecond;

// Console text to standard output, PNG frames, keys from the window and the terminal, pacing.
class HostSide : public pc::Observer {
 public:
  HostSide(const Options& o, Window* window, RawTerminal* terminal)
      : o_(o), window_(window), terminal_(terminal) {}

  void OnConsole(std::string_view cp437) override {
    // back() below needs at least one character.
    if (cp437.empty()) return;
    console_.Write(cp437);
    lineOpen_ = cp437.back() != '\n';
  }
  void OnConsoleClear() override {
    // A terminal is cleared too; a pipe or file gets the new screen on a line of its own.
    if (isatty(1)) console_.Clear();
    else if (lineOpen_) console_.Write("\r\n");
    lineOpen_ = false;
  }

  // Carries out the host's work for a frame: save it, show it or wait for its time, then pass on
  // keys typed meanwhile. Exceptions thrown here travel through the machine and the program up to
  // Run.
  void OnFrame(const pc::Frame& f) override {
    if (!o_.framesDir.empty() && f.number >= o_.frameFirst && f.number <= o_.frameLast) {
      char name[32];
      // Frame 42 becomes frame-000042.png. Even a 20-digit number needs just 31 bytes with the
      // terminator, so the name fits.
      std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(f.number));
      std::string error;
      if (!WritePng(o_.framesDir + "/" + name, f, &error)) {
        std::fprintf(stderr, "neonlagoon: %s\n", error.c_str());
        throw FrameWriteFailed{};
      }
    }
    if (window_) {
      window_->OnFrame(f);
      for (const pc::KeyCode& k : window_->TakeKeys()) pc::M().TypeKey(k);
      if (window_->QuitRequested()) throw pc::HostStop{};
    } else if (o_.realtime) {
      // Only a run without a window is paced here, and only when real time was asked for;
      // otherwise frames pass as fast as they are made.
      pacer_.WaitFor(f.time);
      pacer_.RecordPresented(f.time);
    }
    if (terminal_ && terminal_->Active()) {
      for (const pc::KeyCode& k : terminal_->ReadKeys()) pc::M().TypeKey(k);
    }
  }

  struct FrameWriteFailed {};

 private:
  const Options& o_;
  // Null when the run is headless or no window could be opened.
  Window* window_;
  RawTerminal* terminal_;
  ConsoleMirror console_{1};
  bool lineOpen_ = false;
  Pacer pacer_;
};

}  // namespace

// Returns the program's own exit code or run error number, 0 when the user stops the show, 2 for a
// setup or PNG failure, and 3 when the program waits for a key that cannot come.
int Run(const Options& options, const Program& program) {
  // A copy, because the keyboard setting is changed below. HostSide keeps a reference to it, so it
  // must outlive host.
  Options o = options;
  std::unique_ptr<Window> window;
  if (!o.headless) {
    std::string why;
    WindowOptions wo;
    window = Window::Open(wo, &why);
    // Not fatal: the run goes on without a window.
    if (!window) std::fprintf(stderr, "neonlagoon: %s; playing in the terminal\n", why.c_str());
  }
  if (!o.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.framesDir, ec);
    if (ec) {
      std::fprintf(stderr, "neonlagoon: cannot create %s: %s\n", o.framesDir.c_str(), ec.message().c_str());
      return 2;
    }
  }
  std::vector<ScriptedKey> keys;
  std::string error;
  if (!ParseKeyScript(o.keys, &keys, &error)) {
    std::fprintf(stderr, "neonlagoon: %s\n", error.c_str());
    return 2;
  }
  const bool stdinTerminal = isatty(0);
  // With scripted keys the terminal is left in its normal mode and the live keyboard stays off.
  const bool scripted = !o.keys.empty() || !o.keysFile.empty();
  std::unique_ptr<RawTerminal> terminal;
  if (!scripted && stdinTerminal) terminal = std::make_unique<RawTerminal>(0);
  o.machine.liveKeyboard = !scripted && (window || (terminal && terminal->Active()));

  std::FILE* traceFile = nullptr;
  std::unique_ptr<pc::FileTracer> tracer;
  if (!o.trace.empty()) {
    traceFile = o.trace == "-" ? stderr : std::fopen(o.trace.c_str(), "w");
    if (!traceFile) {
      std::fprintf(stderr, "neonlagoon: cannot write the trace %s: %s\n", o.trace.c_str(), std::strerror(errno));
      return 2;
    }
    tracer = std::make_unique<pc::FileTracer>(traceFile);
  }

  pc::Machine& m = pc::PowerOn(o.machine);
  if (tracer) {
    std::set<std::uint16_t> ports;
    std::string bad;
    pc::ParseTracePorts(o.tracePortsText, &ports, &bad);
    m.SetTracer(tracer.get(), o.traceKinds, ports);
  }
  // Nobody looks at the pixels of a plain headless run: count and time frames only.
  m.SetRendering(window || !o.framesDir.empty() || !o.record.empty() || !o.frameHashes.empty());
  HostSide host(o, window.get(), terminal.get());
  m.AddObserver(&host);
  for (const ScriptedKey& k : keys) m.ScheduleKey(k.time, k.key);

  int code = 0;
  bool stopped = false;
  try {
    program();
  } catch (const pc::ProgramEnd& e) {
    code = e.code;
  } catch (const pc::RunError& e) {
    // Reporting draws on the virtual machine and may itself be interrupted. Whatever it throws is
    // dropped here, so that the error number still becomes the exit status.
    try {
      m.dos().ReportRunError(e);
    } catch (...) {
    }
    code = e.number;
  } catch (const pc::KeysExhausted&) {
    std::fprintf(stderr,
                 "\nneonlagoon: the show waits for a key at %.3f s of virtual time%s, but no key will come: "
                 "give the answers with --keys (e.g. --keys \"1 1\")\n",
                 static_cast<double>(m.Now()) / 1e12,
                 m.CurrentScene().empty() ? "" : (" (scene " + m.CurrentScene() + ")").c_str());
    code = 3;
  } catch (const pc::HostStop&) {
    stopped = true;
    std::fprintf(stderr, "\nneonlagoon: the show was stopped at %.1f s of virtual time\n",
                 static_cast<double>(m.Now()) / 1e12);
    code = 0;
  } catch (const HostSide::FrameWriteFailed&) {
    code = 2;
  }
  // DOS is back at its prompt: the screen the program left (the exit box, an error report)
  // stays up for a moment, so frames, recordings and the window show it too.
  if (code >= 0 && !stopped) {
    // Frames are still delivered during this wait, so a stop or a failed PNG can occur again and
    // must be caught. A stop here keeps the exit code already found.
    try {
      m.Wait(kAfterglow);
    } catch (const pc::HostStop&) {
    } catch (const HostSide::FrameWriteFailed&) {
      code = 2;
    }
  }
  // Detached before host, the tracer and its file go away, so the machine keeps no pointer to
  // them. The trace is closed only if it is not stderr.
  m.RemoveObserver(&host);
  if (tracer) {
    m.SetTracer(nullptr, 0);
    std::fflush(traceFile);
    if (traceFile != stderr) std::fclose(traceFile);
  }
  std::fflush(stdout);
  return code;
}

}  // namespace host

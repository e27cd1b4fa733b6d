#include "host/common/run.h"

#ifdef __linux__
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/common/asked.h"
#include "host/common/console_mirror.h"
#include "host/common/frame_hashes.h"
#include "host/common/key_log.h"
#include "host/common/keyscript.h"
#include "host/common/pacer.h"
#include "host/common/progress.h"
#include "host/common/seek.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace host {
namespace {

constexpr pc::Picos kAfterglow = 2 * pc::kPicosPerSecond;
// A run to a virtual time draws its frames from this long before it, so that the first frame
// due is drawn whole even across a mode change.
constexpr pc::Picos kDrawAhead = 50 * pc::kPicosPerSecond / 1000;
// While the PC runs unseen, the window answers its events this often.
constexpr auto kPumpInterval = std::chrono::milliseconds(30);

// Exit code when --start-at names a point the run never reaches.
constexpr int kStartNotReached = 4;

// A host key asked for another scene: power on afresh and run unseen to it.
struct Restart {
  int scene;
};
// An output could not be written; the message has been given.
struct OutputFailed {};

// The virtual length of the run: the show once more from power-on with the same keys, nothing
// drawn and nobody watching, to the last frame of the screen it leaves.
pc::Picos DryRunLength(const pc::Config& config, const std::vector<ScriptedKey>& keys, const Program& program) {
  struct LastFrame : pc::Observer {
    pc::Picos time = 0;
    void OnFrame(const pc::Frame& f) override { time = f.time; }
  } last;
  pc::Machine& m = pc::PowerOn(config);
  m.SetRendering(false);
  m.AddObserver(&last);
  for (const ScriptedKey& k : keys) m.ScheduleKey(k.time, k.key);
  bool ended = true;
  try {
    program();
  } catch (const pc::ProgramEnd&) {
  } catch (const pc::RunError&) {
  } catch (const pc::KeysExhausted&) {
    ended = false;
  }
  if (ended) m.Wait(kAfterglow);
  m.RemoveObserver(&last);
  return last.time;
}

// Everything the host does with what the PC puts out: console text, frames (PNGs, hashes, the
// recording, the window), keys to and from the keyboard, scene markers, and the unseen runs to
// a starting point or to a scene asked for by a host key. It lives across restarts of the PC.
class Session : public pc::Observer {
 public:
  struct Outputs {
    Screen* window = nullptr;
    TypedKeys* terminal = nullptr;
    Recording* recorder = nullptr;
    FrameHashWriter* hashes = nullptr;
    FrameFiles* frames = nullptr;
    KeyLogWriter* keyLog = nullptr;
    ProgressBar* progress = nullptr;
    TerminalPictures* pictures = nullptr;  // the terminal's pictures
  };

  // script: the keys of --keys or --keys-file, scheduled at the first power-on.
  Session(const Options& o, const Outputs& out, std::vector<ScriptedKey> script, const Program& program)
      : o_(o), out_(out), program_(program), script_(script), schedule_(std::move(script)) {
    pixels_ = out_.window || !o_.framesDir.empty() || out_.recorder || out_.hashes || out_.pictures;
    if (o_.start.kind != StartAt::Kind::PowerOn) {
      seek_ = o_.start;
      seeking_ = true;
      liveKeysWhileSeeking_ = true;  // the setup may still want its answers
      consoleWhileSeeking_ = true;
      if (out_.window) out_.window->SetSeeking(seek_.Describe());
    }
  }

  // --- the machine ---------------------------------------------------------------------------

  // Whether the beam should draw pixels now.
  bool Rendering() const {
    if (!pixels_) return false;
    if (!seeking_ || setupShown_) return true;
    return seek_.kind == StartAt::Kind::Time && seek_.time <= kDrawAhead;
  }
  void PowerOn(pc::Machine& m) {
    machine_ = &m;
    m.SetRendering(Rendering());
    m.AddObserver(this);
    for (const ScriptedKey& k : schedule_) m.ScheduleKey(k.time, k.key);
    if (out_.window) out_.window->PoweredOn(m);
  }

  // The run goes to another scene: the next power-on replays the keys that lead there. False
  // (with the message given) when the key log cannot be started over.
  bool PrepareRestart(int target) {
    // Keys received before the scene began (when this run has seen it), else all of them, then
    // the script's keys that had not come yet.
    std::size_t keep = timeline_.size();
    for (const SceneMark& s : scenes_)
      if (s.scene == target) keep = s.keysBefore;
    timeline_.resize(keep);
    std::size_t scripted = 0;
    schedule_.clear();
    for (const TimelineKey& k : timeline_) {
      schedule_.push_back(k.key);
      if (k.scripted) ++scripted;
    }
    scriptNext_ = scripted;
    for (std::size_t i = scriptNext_; i < script_.size(); ++i) schedule_.push_back(script_[i]);
    delivered_ = 0;
    scenes_.clear();
    scene_ = -1;
    if (out_.keyLog) {
      std::vector<ScriptedKey> keys;
      for (const TimelineKey& k : timeline_) keys.push_back(k.key);
      std::string error;
      if (!out_.keyLog->Rewrite(keys, &error)) {
        Note(error);
        lastFailure_ = error;
        return false;
      }
    }
    seek_ = StartAt{StartAt::Kind::Scene, target, 0};
    seeking_ = true;
    restarted_ = true;
    setupShown_ = false;
    liveKeysWhileSeeking_ = false;  // the replay is the whole input up to there
    consoleWhileSeeking_ = false;
    lastPump_ = std::chrono::steady_clock::now();
    if (out_.window) out_.window->SetSeeking(seek_.Describe());
    return true;
  }

  bool Seeking() const { return seeking_; }
  // The show ended on the way to a scene a host key asked for: it is shown from here.
  bool ShowFromHere() {
    if (!seeking_ || !restarted_) return false;
    Note("the show ends before " + seek_.Describe());
    Arrive();
    return true;
  }
  const std::string& LastFailure() const { return lastFailure_; }
  const StartAt& SeekTarget() const { return seek_; }
  void ProgramEnded() {
    programEnded_ = true;
    if (out_.window && told_ != Asked{}) out_.window->SetAsked(told_ = Asked{});
  }

  // A note to the user on standard error, off the progress bar's line.
  void Note(const std::string& text) {
    if (out_.progress) out_.progress->Clear();
    if (out_.pictures) out_.pictures->LeaveScreen();
    // Off the console's line when the mirror left one open.
    std::fprintf(stderr, "%sneonlagoon: %s\n", lineOpen_ && isatty(2) && isatty(1) ? "\n" : "", text.c_str());
    std::fflush(stderr);
  }

  // --- what the PC puts out ------------------------------------------------------------------

  void OnConsole(std::string_view cp437) override {
    question_.Write(cp437);
    if (cp437.empty() || !ConsoleShown()) return;
    if (out_.progress) out_.progress->Clear();
    if (out_.pictures) out_.pictures->LeaveScreen();
    console_.Write(cp437);
    lineOpen_ = cp437.back() != '\n';
  }
  void OnConsoleClear() override {
    question_.Clear();
    if (!ConsoleShown()) return;
    if (out_.pictures) out_.pictures->LeaveScreen();
    // A terminal is cleared too; a pipe or file gets the new screen on a line of its own.
    if (isatty(1)) console_.Clear();
    else if (lineOpen_) console_.Write("\r\n");
    lineOpen_ = false;
  }

  void OnMarker(pc::Picos t, std::string_view text) override {
    const int n = SceneOfMarker(text);
    if (n < 0) return;
    scenes_.push_back({n, t, delivered_});
    scene_ = n;
    const std::string name = SceneName(n);
    // Every scene is a chapter, the setup (S0) too: MP4 starts its first chapter with the file.
    if (out_.recorder) out_.recorder->AddChapter(name, t);
    if (out_.progress) out_.progress->SetScene(name);
    if (seeking_ && seek_.kind == StartAt::Kind::Scene && n == seek_.scene) Arrive();
    if (seeking_ && n >= 1) {
      // The setup is answered: nobody is asked again, and the rest of the run to the start is
      // unseen, without keys typed on the way.
      liveKeysWhileSeeking_ = false;
      if (setupShown_) {
        setupShown_ = false;
        machine_->SetRendering(Rendering());
        lastPump_ = std::chrono::steady_clock::now();
        if (out_.window) out_.window->SetSeeking(seek_.Describe());
      }
    }
    if (n == 1 && out_.pictures) MeasureLength();
  }

  void OnKey(pc::Picos t, pc::KeyCode k) override {
    if (delivered_ < timeline_.size()) {  // a key of the replayed part of this run
      ++delivered_;
      return;
    }
    const ScriptedKey key{t, k};
    const bool scripted = scriptNext_ < script_.size() && script_[scriptNext_].time == t && script_[scriptNext_].key == k;
    if (scripted) ++scriptNext_;
    timeline_.push_back({key, scripted});
    ++delivered_;
    if (out_.keyLog) {
      std::string error;
      if (!out_.keyLog->Add(key, &error)) Fail(error);
    }
  }

  void OnFrame(const pc::Frame& f) override {
    if (seeking_) {
      if (seek_.kind == StartAt::Kind::Time) {
        if (pixels_ && f.time + kDrawAhead >= seek_.time) machine_->SetRendering(true);
        if (f.time >= seek_.time) Arrive();
      }
      // A question of the setup waits for the person: the run is shown (and paced) while it
      // is asked, until the setup is answered.
      if (seeking_ && !setupShown_ && Asking().key) ShowSetup();
      if (seeking_ && !setupShown_) {
        WhileUnseen();
        return;
      }
    }
    const Asked asked = Asking();
    if (out_.window && asked != told_) out_.window->SetAsked(asked);
    told_ = asked;
    // A frame begun before the PC was drawing (the one under way when the scene began) has
    // stale lines: it is not shown.
    if (pixels_ && f.drawn) {
      std::string error;
      // The files begin at the start point; the setup asked on the way there is only watched.
      if (!seeking_) {
        if (out_.frames && f.number >= o_.frameFirst && f.number <= o_.frameLast && !out_.frames->Add(f, &error))
          Fail(error);
        if (out_.hashes && !out_.hashes->Add(f, &error)) Fail(error);
        if (out_.recorder) {
          if (!out_.recorder->AddFrame(f, &error)) Fail(error);
          if (out_.progress) out_.progress->Update(f.time, out_.recorder->framesAdded());
        }
      }
      if (out_.window) out_.window->OnFrame(f);
      if (out_.pictures) ShowInTerminal(f, asked);
    }
    if (out_.window) {
      for (const pc::KeyCode& k : out_.window->TakeKeys()) pc::M().TypeKey(k);
      if (out_.window->QuitRequested()) throw pc::HostStop{};
      if (const int steps = out_.window->TakeSceneSteps()) StepScenes(steps);
    } else if (o_.realtime) {
      pacer_.WaitFor(f.time);
      pacer_.RecordPresented(f.time);
    }
    if (out_.terminal && out_.terminal->Active()) {
      for (const pc::KeyCode& k : out_.terminal->ReadKeys()) pc::M().TypeKey(k);
    }
  }

 private:
  struct TimelineKey {
    ScriptedKey key;
    bool scripted;  // from --keys or --keys-file, rather than typed
  };
  struct SceneMark {
    int scene;
    pc::Picos time;
    std::size_t keysBefore;  // keys the keyboard had received when the scene began
  };

  bool ConsoleShown() const { return !seeking_ || consoleWhileSeeking_; }

  // What the PC waits for from the person now: the one rule behind the page's buttons, the
  // terminal's status line and the run to a start point.
  Asked Asking() const {
    Asked a;
    if (!machine_ || programEnded_ || !o_.machine.liveKeyboard) return a;
    // A key read with no key on its way (a script's, a replay's) waits for a typed one.
    if (machine_->WaitingForKey() && machine_->PendingKeys() == 0 && (!seeking_ || liveKeysWhileSeeking_)) {
      a = question_.Read();
      a.key = true;
    }
    // The escape poll reads typed keys from S1 until the keyboard interrupt is masked; keys
    // typed during an unseen run do not reach the PC.
    a.escapeEnds = scene_ >= 1 && !seeking_ && !machine_->Irq1Masked();
    return a;
  }

  // The run to a start point reached a question of the setup: shown from here, paced from now.
  void ShowSetup() {
    setupShown_ = true;
    machine_->SetRendering(Rendering());
    pacer_.Resync(machine_->Now());
    if (out_.window) {
      out_.window->SetSeeking("");
      out_.window->Resync();
    }
  }

  // The show's length for the status line, once the setup is answered: the run once more from
  // power-on with the keys so far, unseen.
  void MeasureLength() {
    std::vector<ScriptedKey> keys;
    for (const TimelineKey& k : timeline_) keys.push_back(k.key);
    for (std::size_t i = scriptNext_; i < script_.size(); ++i) keys.push_back(script_[i]);
    const pc::Config config = o_.machine;
    const Program program = program_;
    out_.pictures->MeasureLength([config, keys, program] { return DryRunLength(config, keys, program); });
  }

  // Graphics modes are drawn as pictures; text mode is the console mirror's.
  void ShowInTerminal(const pc::Frame& f, const Asked& asked) {
    if (f.mode == pc::DisplayMode::Text) {
      out_.pictures->LeaveScreen();
      return;
    }
    TerminalStatus s;
    if (scene_ >= 0) s.scene = SceneName(scene_);
    s.time = f.time;
    s.escEnds = asked.escapeEnds;
    out_.pictures->SetStatus(s);
    out_.pictures->Present(f);
  }

  [[noreturn]] void Fail(const std::string& error) {
    Note(error);
    lastFailure_ = error;
    throw OutputFailed{};
  }

  // The starting point is reached: from here on the run is shown.
  void Arrive() {
    seeking_ = false;
    restarted_ = false;
    setupShown_ = false;
    if (machine_) {
      machine_->SetRendering(pixels_);
      pacer_.Resync(machine_->Now());
    }
    if (out_.window) {
      out_.window->SetSeeking("");
      out_.window->Resync();
    }
  }

  // Frames while running unseen: the window stays responsive, and live keys go to the PC only
  // while the setup may want them (a run to --start-at), never during a replay.
  void WhileUnseen() {
    if (out_.terminal && out_.terminal->Active()) {
      for (const pc::KeyCode& k : out_.terminal->ReadKeys())
        if (liveKeysWhileSeeking_) pc::M().TypeKey(k);
    }
    if (!out_.window) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < kPumpInterval) return;
    lastPump_ = now;
    out_.window->Pump();
    for (const pc::KeyCode& k : out_.window->TakeKeys())
      if (liveKeysWhileSeeking_) pc::M().TypeKey(k);
    if (out_.window->QuitRequested()) throw pc::HostStop{};
    if (const int steps = out_.window->TakeSceneSteps()) {
      if (seek_.kind != StartAt::Kind::Scene) return;
      const int target = std::clamp(seek_.scene + steps, 1, kLastScene);
      if (target > scene_) {
        seek_.scene = target;  // still ahead of the unseen run: it just goes further
        out_.window->SetSeeking(seek_.Describe());
      } else {
        throw Restart{target};
      }
    }
  }

  // Ctrl+PgDn / Ctrl+PgUp in the window while the show plays.
  void StepScenes(int steps) {
    if (programEnded_) return Note("the show has ended: no scene to go to");
    if (scene_ < 1) return Note("the scenes begin after the setup's questions are answered");
    if (steps > 0 && scene_ >= kLastScene) return Note("S17 is the last scene");
    const int target = std::clamp(scene_ + steps, 1, kLastScene);
    throw Restart{target};
  }

  const Options& o_;
  Outputs out_;
  const Program& program_;
  bool pixels_ = false;           // somebody looks at the frames' pixels
  pc::Machine* machine_ = nullptr;
  ConsoleMirror console_{1};
  bool lineOpen_ = false;
  Pacer pacer_;

  // The keys of this run from power-on, in the order the keyboard received them.
  std::vector<ScriptedKey> script_;      // --keys or --keys-file
  std::size_t scriptNext_ = 0;           // script keys received so far
  std::vector<TimelineKey> timeline_;
  std::size_t delivered_ = 0;            // keys received by the current PC
  std::vector<ScriptedKey> schedule_;    // for the next power-on
  std::vector<SceneMark> scenes_;
  int scene_ = -1;

  StartAt seek_;
  bool seeking_ = false;
  bool restarted_ = false;        // the unseen run was started by a host key
  bool liveKeysWhileSeeking_ = false;  // typed keys reach the PC during the run to the start
  bool consoleWhileSeeking_ = false;   // and its console is shown
  bool setupShown_ = false;            // that run is shown while the setup asks its questions
  ConsoleQuestion question_;           // the text screen, for the question asked
  Asked told_;                         // what the window was told last
  std::chrono::steady_clock::time_point lastPump_{};
  bool programEnded_ = false;
  std::string lastFailure_;
};

int Fail(const std::string& text) {
  std::fprintf(stderr, "neonlagoon: %s\n", text.c_str());
  return 2;
}

}  // namespace

int Run(const Options& options, const Program& program, Outputs& editionOutputs, Screen* screen) {
  Options o = options;
  if (!o.record.empty()) o.headless = true;  // recordings run unpaced, without a window

  // Everything that can be refused is refused before the PC is switched on.
  std::vector<ScriptedKey> script;
  std::string error;
  if (!o.keysFile.empty()) {
    script = o.replayKeys;
  } else if (!ParseKeyScript(o.keys, &script, &error)) {
    return Fail(error);
  }
  if (!o.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.framesDir, ec);
    if (ec) return Fail("cannot create " + o.framesDir + ": " + ec.message());
  }
  std::unique_ptr<Recording> recorder;
  if (!o.record.empty()) {
    recorder = editionOutputs.OpenRecording(o.record, o.recordWidth, o.recordHeight, &error);
    if (!recorder) return Fail(error);
  }
  std::unique_ptr<FrameFiles> frames;
  if (!o.framesDir.empty()) {
    frames = editionOutputs.OpenFrameFiles(o.framesDir, &error);
    if (!frames) return Fail(error);
  }
  std::unique_ptr<FrameHashWriter> hashes;
  if (!o.frameHashes.empty()) {
    hashes = FrameHashWriter::Open(o.frameHashes, &error);
    if (!hashes) return Fail(error);
  }
  std::unique_ptr<KeyLogWriter> keyLog;
  if (!o.recordKeys.empty()) {
    keyLog = KeyLogWriter::Open(o.recordKeys, o.machine, &error);
    if (!keyLog) return Fail(error);
  }
  std::FILE* traceFile = nullptr;
  std::unique_ptr<pc::FileTracer> tracer;
  if (!o.trace.empty()) {
    traceFile = o.trace == "-" ? stderr : std::fopen(o.trace.c_str(), "w");
    if (!traceFile) return Fail("cannot write the trace " + o.trace + ": " + std::strerror(errno));
    tracer = std::make_unique<pc::FileTracer>(traceFile);
  }
  std::set<std::uint16_t> tracePorts;
  {
    std::string bad;
    pc::ParseTracePorts(o.tracePortsText, &tracePorts, &bad);
  }

  std::unique_ptr<Screen> window;
  Screen* shown = screen;
  if (!o.headless && !o.terminal && !screen) {
    std::string why;
    window = editionOutputs.OpenWindow(&why);
    if (!window) std::fprintf(stderr, "neonlagoon: %s; playing in the terminal\n", why.c_str());
    shown = window.get();
  }
  const bool scripted = !o.keys.empty() || !o.keysFile.empty();
  std::unique_ptr<TypedKeys> terminal;
  if (!scripted) terminal = editionOutputs.OpenTypedKeys();
  o.machine.liveKeyboard = o.personAtKeyboard || (!scripted && (shown || (terminal && terminal->Active())));

  // Playing in a terminal: paced to the wall clock as in the window, with the pictures drawn
  // there. Output that is not a terminal gets the console text alone, as fast as it comes.
  std::unique_ptr<TerminalPictures> pictures;
  if (!o.headless && !shown && isatty(1)) {
    o.realtime = true;
    std::string why;
    pictures = editionOutputs.OpenTerminalPictures(o.terminalGraphics, &why);
    if (!pictures && !why.empty()) std::fprintf(stderr, "neonlagoon: no pictures in the terminal: %s\n", why.c_str());
  }

  // The progress of a recording, against the run's length when the keys are known beforehand.
  std::unique_ptr<ProgressBar> progress;
  if (recorder) {
    const pc::Picos length = o.machine.liveKeyboard ? 0 : DryRunLength(o.machine, script, program);
    progress = std::make_unique<ProgressBar>(stderr, length);
  }

  Session::Outputs outputs{shown,        terminal.get(), recorder.get(), hashes.get(),
                           frames.get(), keyLog.get(),   progress.get(), pictures.get()};
  Session session(o, outputs, script, program);

  int code = 0;
  bool stopped = false, outputFailed = false;
  std::string endScene;
  pc::Picos endTime = 0;
  for (;;) {
    pc::Machine& m = pc::PowerOn(o.machine);
    if (tracer) m.SetTracer(tracer.get(), o.traceKinds, tracePorts);
    session.PowerOn(m);
    bool ended = false;
    try {
      program();
    } catch (const pc::ProgramEnd& e) {
      code = e.code;
      ended = true;
    } catch (const pc::RunError& e) {
      try {
        pc::DOS().ReportRunError(e);
      } catch (...) {
      }
      code = e.number;
      ended = true;
    } catch (const pc::KeysExhausted&) {
      char at[32];
      std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(m.Now()) / 1e12);
      session.Note(std::string("the show waits for a key at ") + at + " of virtual time" +
                   (m.CurrentScene().empty() ? "" : " (scene " + m.CurrentScene() + ")") + ", but no key will come: " +
                   (o.keysFile.empty() ? "give the answers with --keys (e.g. --keys \"1 1\")"
                                       : "the key log " + o.keysFile + " ends before it"));
      code = 3;
    } catch (const pc::HostStop&) {
      stopped = true;
      char at[32];
      std::snprintf(at, sizeof at, "%.1f s", static_cast<double>(m.Now()) / 1e12);
      session.Note(std::string("the show was stopped at ") + at + " of virtual time");
      code = 0;
    } catch (const OutputFailed&) {
      outputFailed = true;
    } catch (const Restart& r) {
      if (tracer && (o.traceKinds & static_cast<std::uint32_t>(pc::TraceKind::Scene)))
        tracer->Line(m.Now(), "restart", SceneName(r.scene));
      if (session.PrepareRestart(r.scene)) continue;
      outputFailed = true;
    }
    // DOS is back at its prompt: the screen the program left (the exit box, an error report)
    // stays up for a moment, so frames, recordings and the window show it too. A run to a
    // scene that the show ended before has nothing to show.
    if (ended) {
      session.ProgramEnded();
      session.ShowFromHere();
    }
    const bool sceneMissed = session.Seeking() && session.SeekTarget().kind == StartAt::Kind::Scene;
    if (ended && !sceneMissed) {
      try {
        m.Wait(kAfterglow);
      } catch (const pc::HostStop&) {
        stopped = true;
      } catch (const OutputFailed&) {
        outputFailed = true;
      } catch (const Restart&) {
      }
    }
    endScene = m.CurrentScene();
    endTime = m.Now();
    m.RemoveObserver(&session);
    if (tracer) m.SetTracer(nullptr, 0);
    break;
  }

  if (session.Seeking() && !outputFailed && !stopped) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(endTime) / 1e12);
    session.Note("the run never reached --start-at " + o.start.Describe() + ": it ended at " + at +
                 " of virtual time" + (endScene.empty() ? "" : " in scene " + endScene));
    if (code == 0) code = kStartNotReached;
  }
  if (outputFailed) code = 2;
  if (recorder) {
    // A recording of nothing (the run never got to its start) is dropped with its partial file,
    // as is one cut short by a failed output.
    const bool any = recorder->framesAdded() > 0;
    if (any && !outputFailed) {
      const bool ok = recorder->Finish(&error);
      if (ok && progress) progress->Finish();  // totals, the encoders' last frames included
      if (!ok) {
        session.Note(error);
        code = 2;
      }
    }
    recorder.reset();
  }
  // Hashes and key log are valid up to where the run stopped; a writer that failed has said so.
  // The frames queued are written whatever ended the run; a folder that failed has said so.
  if (frames && !frames->Finish(&error)) {
    if (error != session.LastFailure()) session.Note(error);
    code = 2;
  }
  if (hashes && !hashes->Finish(&error)) {
    if (error != session.LastFailure()) session.Note(error);
    code = 2;
  }
  if (keyLog && !keyLog->Finish(&error)) {
    if (error != session.LastFailure()) session.Note(error);
    code = 2;
  }
  if (tracer) {
    std::fflush(traceFile);
    if (traceFile != stderr) std::fclose(traceFile);
  }
  std::fflush(stdout);
  return code;
}

}  // namespace host

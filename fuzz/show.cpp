// The show on any asset file: the PC plays one of the scenes that read the file (S4, S10 and S11
// read nothing) on it and must end in order: at the next scene's marker, when the budget of
// virtual time is spent, at the program's end, or for a file too short with a disk read error.
// What a scene takes over is set up as the scene before leaves it: font A's buffer for S2
// (loaded from the file, as S1 does), the view position S11 leaves for S12. The fastest real
// machine: its costs make every loop take virtual time, so that the budget bounds the work.
//
// Input: byte 0 picks the scene; byte 1 the budget (62.5 to 500 ms of virtual time after the
// scene's last file access), whether the beam draws pixels, the speed class and the monitor;
// the rest is neonlago.dat, of any size.
#include <algorithm>

#include "assets/bigfont.h"
#include "assets/regions.h"
#include "driver/sequence.h"
#include "driver/setup.h"
#include "fuzz/fuzz_util.h"
#include "host/common/seek.h"
#include "platform/keycodes.h"
#include "platform/pc.h"
#include "services/exit_screen.h"
#include "state/demo_state.h"

namespace {

struct SliceEnd {};

// Ends the run at the next scene, or when the budget after the scene's last file access is
// spent.
class Slice : public pc::Observer, public pc::Tracer {
 public:
  Slice(int scene, pc::Picos budget) : scene_(scene), budget_(budget) {}
  void OnMarker(pc::Picos t, std::string_view text) override {
    const int n = host::SceneOfMarker(text);
    if (n < 0) return;
    if (in_ && n != scene_) throw SliceEnd{};
    if (n == scene_) {
      in_ = true;
      last_ = t;
    }
  }
  void OnFrame(const pc::Frame& f) override {
    if (in_ && f.time > last_ + budget_) throw SliceEnd{};
  }
  void Line(pc::Picos t, std::string_view, std::string_view fields) override {
    if (fields.find(assets::kAssetFileName) != std::string_view::npos) last_ = std::max(last_, t);
  }

 private:
  int scene_;
  pc::Picos budget_;
  bool in_ = false;
  pc::Picos last_ = 0;
};

constexpr int kReadingScenes[] = {1, 2, 3, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17};

void Type(pc::Machine& m, pc::Picos t, char c) { m.ScheduleKey(t, *pc::KeyForChar(static_cast<unsigned char>(c))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int scene = kReadingScenes[data[0] % std::size(kReadingScenes)];
  const pc::Picos budget = (1 + (data[1] & 7)) * pc::kPicosPerSecond / 16;
  const bool render = (data[1] & 0x08) != 0;
  const char speed = "1123"[(data[1] >> 4) & 3];
  const char monitor = (data[1] & 0x40) ? '2' : '1';
  const std::size_t fileSize = size - 2;
  nlfuzz::WriteFile(nlfuzz::Scratch() + "/" + assets::kAssetFileName, data + 2, fileSize);

  pc::Config config;
  config.machine = "486dx4-100";
  config.dosDirectory = nlfuzz::Scratch();
  pc::Machine& m = pc::PowerOn(config);
  m.SetRendering(render);
  Slice slice(scene, budget);
  m.AddObserver(&slice);
  m.SetTracer(&slice, static_cast<std::uint32_t>(pc::TraceKind::Dos));
  Type(m, 0, speed);
  Type(m, 0, monitor);
  try {
    StartUp();
    BeginScene(0);
    SetupScreen();
    if (scene == 2) LoadBigFontA();
    if (scene == 12) {
      Demo().PosX = 399;
      Demo().PosY = 4;
    }
    for (int n = scene; n <= kSceneCount; ++n) PlayScene(n);
    ExitDemo();
  } catch (const SliceEnd&) {
  } catch (const pc::ProgramEnd& e) {
    nlfuzz::Expect(e.code == 0, "the show ended with exit code " + std::to_string(e.code));
  } catch (const pc::RunError& e) {
    nlfuzz::Expect(fileSize < assets::kAssetFileSize,
                   "run-time error " + std::to_string(e.number) + " on a whole asset file: " + e.message);
    nlfuzz::Expect(e.number == pc::rterr::DiskReadError, "run-time error " + std::to_string(e.number) + ": " + e.message);
    nlfuzz::ExpectOneLine(e.message, "the run-time error");
    try {
      pc::DOS().ReportRunError(e);
    } catch (const SliceEnd&) {
    }
  }
  m.RemoveObserver(&slice);
  m.SetTracer(nullptr, 0);
  return 0;
}

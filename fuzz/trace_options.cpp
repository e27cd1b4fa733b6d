// --trace-events and --trace-ports (the input: the events, a line break, the ports), then the
// trace they ask for written while the PC starts the show: power-on, start-up, the setup's two
// answers, up to the first scene.
#include <set>

#include "driver/sequence.h"
#include "driver/setup.h"
#include "fuzz/fuzz_util.h"
#include "host/common/keyscript.h"
#include "platform/pc.h"
#include "platform/trace.h"

namespace {

struct UpToSceneOne : pc::Observer {
  struct Reached {};
  void OnMarker(pc::Picos, std::string_view text) override {
    if (text == "scene S1") throw Reached{};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nlfuzz::Text(data, size);
  const std::size_t nl = text.find('\n');
  const std::string_view events = text.substr(0, nl);
  const std::string_view ports = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  std::uint32_t kinds = 0;
  std::set<std::uint16_t> portSet;
  std::string bad;
  if (!pc::ParseTraceKinds(events, &kinds, &bad)) {
    nlfuzz::Expect(!bad.empty() && events.find(bad) != std::string_view::npos, "the unknown event is not from the list");
    return 0;
  }
  if (!pc::ParseTracePorts(ports, &portSet, &bad)) {
    nlfuzz::Expect(!bad.empty() && ports.find(bad) != std::string_view::npos, "the bad port is not from the list");
    return 0;
  }
  static std::FILE* sink = std::fopen("/dev/null", "w");
  pc::FileTracer tracer(sink);
  pc::Config config;
  config.machine = "instant";
  pc::Machine& m = pc::PowerOn(config);
  m.SetRendering(false);
  m.SetTracer(&tracer, kinds, portSet);
  UpToSceneOne stop;
  m.AddObserver(&stop);
  std::vector<host::ScriptedKey> keys;
  std::string error;
  host::ParseKeyScript("1 1", &keys, &error);
  for (const auto& k : keys) m.ScheduleKey(k.time, k.key);
  try {
    StartUp();
    BeginScene(0);
    SetupScreen();
    PlayScene(1);
  } catch (const UpToSceneOne::Reached&) {
  }
  m.RemoveObserver(&stop);
  m.SetTracer(nullptr, 0);
  return 0;
}

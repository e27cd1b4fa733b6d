// Shared helpers of the tests of the services, the setup and the sequence: a fresh machine, the
// text screen, keys, trace capture.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/bios/video_bios.h"
#include "platform/keycodes.h"
#include "platform/pc.h"
#include "state/demo_state.h"

namespace showtest {

inline constexpr pc::Picos kMs = 1'000'000'000ULL;

inline pc::Config InstantConfig() {
  pc::Config c;
  c.machine = "instant";
  if (const char* dir = std::getenv("NL_BUILD_DIR")) c.dosDirectory = dir;
  return c;
}

inline void Power(const pc::Config& c = InstantConfig()) {
  pc::PowerOn(c);
  ResetDemoState();
}

// Row r (0-based) of the 80x25 text buffer: 80 character bytes, attributes left out.
inline std::string TextRow(int r) {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::M().PeekLinear(0xB8000 + (r * 80 + c) * 2));
  return s;
}
inline std::string Padded(std::string s) {
  s.resize(80, ' ');
  return s;
}
inline int CursorRow() { return pc::VideoBios(pc::M()).CursorRow(); }
inline int CursorCol() { return pc::VideoBios(pc::M()).CursorCol(); }

inline pc::KeyCode Key(char c) { return *pc::KeyForChar(static_cast<unsigned char>(c)); }
inline pc::KeyCode Esc() { return *pc::NamedKey("Esc"); }
// A key without a character: 0, then this scan code.
inline pc::KeyCode NoChar(std::uint8_t scan) { return pc::KeyCode{0, scan}; }

// Keys typed one millisecond apart, from time t on.
inline void TypeKeys(const std::vector<pc::KeyCode>& keys, pc::Picos t = 0) {
  for (const pc::KeyCode& k : keys) {
    pc::M().ScheduleKey(t, k);
    t += kMs;
  }
}

struct TraceLine {
  pc::Picos time;
  std::string event;
  std::string fields;
};

// Collects trace lines; a hook sees each line as it happens (the machine is in that state).
class CaptureTracer : public pc::Tracer {
 public:
  std::function<void(const TraceLine&)> hook;
  std::vector<TraceLine> lines;
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    lines.push_back({t, std::string(event), std::string(fields)});
    if (hook) hook(lines.back());
  }
  const TraceLine* Find(std::string_view event, std::string_view fieldsPrefix) const {
    for (const TraceLine& l : lines)
      if (l.event == event && l.fields.rfind(fieldsPrefix, 0) == 0) return &l;
    return nullptr;
  }
};

// Console text and markers as the host sees them.
class CaptureObserver : public pc::Observer {
 public:
  std::string console;
  std::vector<std::pair<pc::Picos, std::string>> markers;
  std::function<void(pc::Picos, const std::string&)> onMarker;
  void OnConsole(std::string_view cp437) override { console += cp437; }
  void OnMarker(pc::Picos t, std::string_view m) override {
    markers.emplace_back(t, std::string(m));
    if (onMarker) onMarker(t, markers.back().second);
  }
};

}  // namespace showtest

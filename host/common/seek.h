// Where a run starts to show itself: --start-at S<n> (a scene) or a virtual time. Until then the
// emulated PC runs from power-on as fast as the host can with nothing drawn.
#pragma once

#include <string>
#include <string_view>

#include "platform/frame.h"

namespace host {

inline constexpr int kLastScene = 17;

struct StartAt {
  enum class Kind { PowerOn, Scene, Time };
  Kind kind = Kind::PowerOn;
  int scene = 0;        // Kind::Scene: 0 (the setup) to kLastScene
  pc::Picos time = 0;   // Kind::Time: virtual time from power-on

  std::string Describe() const;  // "S6", "90.000 s"
};

// "S6" (or "s6"), "90s", "1.5s", "1500ms", "2:30" (minutes:seconds). False with a message on
// anything else.
bool ParseStartAt(std::string_view text, StartAt* out, std::string* error);
// What a start point may be: "a scene S0 to S17 or a virtual time such as 90s, ...".
std::string StartAtForms();

// "S6" for scene 6.
std::string SceneName(int scene);

// The scene a marker starts ("scene S6" gives 6), or -1 for other markers.
int SceneOfMarker(std::string_view marker);

}  // namespace host

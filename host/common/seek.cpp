/*
 * Converts the text of a starting point into a StartAt and back into words, and scene numbers to
 * and from their names. ParseStartAt tries a scene first, then minutes:seconds, then the ms and s
 * suffixes, and its refusals share one message. SceneOfMarker reads scene numbers by the same
 * digit rule, which lets the run loop match a marker against the scene sought.
 */
#include "host/common/seek.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/printable.h"

namespace host {
namespace {

// A non-negative decimal number such as "90", "1.5"; false on anything else.
bool Number(std::string_view s, double* out) {
  if (s.empty() || s.size() > 20) return false;
  int dots = 0;
  for (char c : s) {
    // Only digits and dots get through, so strtod never sees a sign, an exponent or "inf".
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  if (dots > 1 || s == ".") return false;
  const std::string text(s);
  *out = std::strtod(text.c_str(), nullptr);
  return std::isfinite(*out);
}

bool SceneNumber(std::string_view s, int* n) {
  // Two digits at most keep v within 99; "05" reads as 5.
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *n = v;
  return true;
}

}  // namespace

std::string StartAtForms() {
  return "a scene S0 to S" + std::to_string(kLastScene) + " or a virtual time such as 90s, 1500ms or 2:30";
}

std::string StartAt::Describe() const {
  switch (kind) {
    case Kind::PowerOn: return "power-on";
    case Kind::Scene: return SceneName(scene);
    case Kind::Time: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(time) / pc::kPicosPerSecond);
      return buf;
    }
  }
  return "";
}

bool ParseStartAt(std::string_view text, StartAt* out, std::string* error) {
  const auto fail = [&] {
    *error = "--start-at wants " + StartAtForms() + ", got \"" + pc::Printable(text) + "\"";
    return false;
  };
  *out = StartAt{};
  if (text.size() >= 2 && (text[0] == 'S' || text[0] == 's')) {
    int n;
    if (!SceneNumber(text.substr(1), &n) || n > kLastScene) return fail();
    out->kind = StartAt::Kind::Scene;
    out->scene = n;
    return true;
  }
  double seconds;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    double minutes, secs;
    // Minutes must be whole and at least two characters must follow the colon: "2:30" gives 150
    // seconds, "2:5" is refused.
    if (!Number(text.substr(0, colon), &minutes) || minutes != std::floor(minutes) ||
        !Number(text.substr(colon + 1), &secs) || secs >= 60 || text.size() - colon < 3)
      return fail();
    seconds = minutes * 60 + secs;
  } else if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    // Tested before the plain "s" suffix, which would leave "1500m" and refuse it.
    if (!Number(text.substr(0, text.size() - 2), &seconds)) return fail();
    seconds /= 1000;
  } else if (text.size() > 1 && text.back() == 's') {
    if (!Number(text.substr(0, text.size() - 1), &seconds)) return fail();
  } else {
    return fail();
  }
  // The limit keeps the product below at 1e18 or less, within a signed 64-bit integer.
  if (seconds > 1e6) return fail();
  out->kind = StartAt::Kind::Time;
  out->time = static_cast<pc::Picos>(std::llround(seconds * 1e12));
  return true;
}

std::string SceneName(int scene) {
  std::string s(1, 'S');
  s += std::to_string(scene);
  return s;
}

int SceneOfMarker(std::string_view marker) {
  constexpr std::string_view kPrefix = "scene S";
  // A marker shorter than the prefix just compares unequal.
  if (marker.substr(0, kPrefix.size()) != kPrefix) return -1;
  int n;
  if (!SceneNumber(marker.substr(kPrefix.size()), &n)) return -1;
  return n;
}

}  // namespace host

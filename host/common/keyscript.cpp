/*
 * Turns a typed script into a list of keys with virtual times. ParseKeyScript splits the text at
 * white space and carries a clock, t, through the tokens: a key takes the current time, while @
 * and + tokens move the clock. The clock never runs backwards, so the times in the list never
 * decrease. After an error the list still holds the keys parsed before the bad token.
 */
#include "host/common/keyscript.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/keycodes.h"
#include "platform/printable.h"

namespace host {
namespace {

// The longest script: a million seconds of virtual time, as for one time.
constexpr pc::Picos kLongest = 1'000'000 * pc::kPicosPerSecond;

// "1500ms", "12s", "1.5s", "250us": a duration in picoseconds.
bool ParseDuration(std::string_view text, pc::Picos* out) {
  std::size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  if (i == 0) return false;
  const std::string number(text.substr(0, i));
  // One decimal point at most, so "1.2.3s" is refused.
  if (number.find('.') != number.rfind('.')) return false;
  const std::string_view unit = text.substr(i);
  double scale;
  if (unit == "ms") scale = 1e9;
  else if (unit == "s") scale = 1e12;
  else if (unit == "us") scale = 1e6;
  else return false;
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  // A lone "." has no digits, so strtod stops at once and *end is not the NUL. The limit applies
  // to the number before scaling: 1e6 s is 1e18 ps, which still fits 64 bits.
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > 1e6) return false;
  *out = static_cast<pc::Picos>(std::llround(v * scale));
  return true;
}

}  // namespace

bool ParseKeyScript(std::string_view script, std::vector<ScriptedKey>* keys, std::string* error) {
  keys->clear();
  pc::Picos t = 0;
  std::size_t pos = 0;
  int number = 0;
  while (pos < script.size()) {
    while (pos < script.size() && std::isspace(static_cast<unsigned char>(script[pos]))) ++pos;
    if (pos >= script.size()) break;
    const std::size_t start = pos;
    while (pos < script.size() && !std::isspace(static_cast<unsigned char>(script[pos]))) ++pos;
    const std::string_view tok = script.substr(start, pos - start);
    ++number;
    const auto fail = [&](const std::string& why) {
      *error = "key script, token " + std::to_string(number) + " \"" + pc::Printable(tok) + "\" (character " +
               std::to_string(start + 1) + "): " + why;
      return false;
    };
    // Tested first, so that a single '<', '@' or '+' is taken as a key. It also guarantees two
    // characters for the substr below.
    if (tok.size() == 1) {
      const auto k = pc::KeyForChar(static_cast<unsigned char>(tok[0]));
      if (!k) return fail("no key types this character");
      keys->push_back({t, *k});
    } else if (tok.front() == '<' && tok.back() == '>') {
      const auto k = pc::NamedKey(tok.substr(1, tok.size() - 2));
      if (!k) return fail("unknown key name (try <Esc>, <Enter>, <Space>, <Tab>, <Backspace>, <F1>..<F12>, "
                          "<Up>, <Down>, <Left>, <Right>, <Alt-A>..<Alt-Z>)");
      keys->push_back({t, *k});
    } else if (tok.front() == '@' || tok.front() == '+') {
      pc::Picos d;
      if (!ParseDuration(tok.substr(1), &d)) return fail("expected a time such as 1500ms, 12s or 1.5s");
      if (tok.front() == '+') {
        // Comparing with what is left avoids overflowing t + d; t itself never exceeds kLongest.
        if (d > kLongest - t) return fail("takes the script past 1000000 s of virtual time");
        t += d;
      } else {
        // The current time itself is allowed. "@1500ms +250ms" leaves the clock at 1750 ms.
        if (d < t) return fail("goes back in time (the script is already at " + std::to_string(t / 1'000'000'000) + " ms)");
        t = d;
      }
    } else {
      return fail("not a key, a <named key>, an @time or a +time");
    }
  }
  return true;
}

}  // namespace host

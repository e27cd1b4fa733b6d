/*
 * Turns key scripts into timed BIOS keys and timed keys back into script text. Parsing walks the
 * script token by token with one running clock: a time token moves the clock, and a key token is
 * stamped with its current value. Writing is the reverse, putting out a time only where it changes
 * and choosing for each key a spelling the parser maps back to the same code. Both directions work
 * in whole picoseconds, without floating point, so a round trip loses nothing.
 */
#include "host/common/keyscript.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/keycodes.h"
#include "platform/printable.h"

namespace host {
namespace {

// The longest script: a million seconds of virtual time, as for one time.
constexpr pc::Picos kLongest = 1'000'000 * pc::kPicosPerSecond;

// "1500ms", "12s", "1.5s", "250us": a duration in picoseconds, exact to the picosecond for
// up to as many decimals as the unit has (12 for seconds), rounded beyond.
bool ParseDuration(std::string_view text, pc::Picos* out) {
  std::size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  if (i == 0) return false;
  const std::string_view number = text.substr(0, i), unit = text.substr(i);
  pc::Picos scale;
  std::size_t decimals;  // of the unit's picoseconds
  if (unit == "ms") scale = 1'000'000'000ULL, decimals = 9;
  else if (unit == "s") scale = pc::kPicosPerSecond, decimals = 12;
  else if (unit == "us") scale = 1'000'000ULL, decimals = 6;
  else return false;
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  // At most 7 whole digits keep the sum below small enough not to overflow. A number may lack one
  // side of the point (".5s", "5.s") but not both.
  if (fraction.find('.') != std::string_view::npos || (whole.empty() && fraction.empty()) || whole.size() > 7 ||
      fraction.size() > 24)
    return false;
  std::uint64_t units = 0;
  for (char c : whole) units = units * 10 + static_cast<unsigned>(c - '0');
  pc::Picos rest = 0;
  // Missing decimals count as zeros: "1.5ms" has 9 decimals, so rest becomes 500000000.
  for (std::size_t d = 0; d < decimals; ++d) rest = rest * 10 + (d < fraction.size() ? fraction[d] - '0' : 0);
  // The carry may make rest a full unit; the final sum absorbs it.
  if (fraction.size() > decimals && fraction[decimals] >= '5') ++rest;  // rounded beyond the picosecond
  // The cap counts the unit as written, so a time in ms ends at 1000000ms, which is 1000 s.
  if (units > 1'000'000 || (units == 1'000'000 && rest > 0)) return false;
  *out = units * scale + rest;
  return true;
}

// "1.5" for 1.5 s: seconds with as many decimals as the picoseconds need.
std::string Seconds(pc::Picos t) {
  std::string s = std::to_string(t / pc::kPicosPerSecond);
  if (const pc::Picos ps = t % pc::kPicosPerSecond) {
    std::string digits = std::to_string(ps);
    // Leading zeros must come back before the trailing ones go: 1.05 s leaves 50000000000, 11
    // digits, which is padded to 050000000000 and trimmed to "05".
    digits.insert(0, 12 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    s.append(".").append(digits);
  }
  return s;
}

constexpr const char* kNamedKeys[] = {"Esc",  "Enter", "Space", "Tab", "Backspace", "Up",  "Down", "Left",
                                      "Right", "Home", "End",   "PgUp", "PgDn",     "Ins", "Del"};

// A BIOS code as the script writes it: its character, its name, or <SSCC> (scan:char in hex).
std::string KeyToken(const pc::KeyCode& k) {
  // Space is left out because whitespace separates tokens. The reverse lookup matters when a code
  // has the same character but another scan code: written as the plain character, it would be read
  // back as a different key.
  if (k.ch > 0x20 && k.ch < 0x7F && pc::KeyForChar(k.ch) == k) return std::string(1, static_cast<char>(k.ch));
  for (const char* name : kNamedKeys)
    if (pc::NamedKey(name) == k) return std::string("<").append(name).append(">");
  char code[12];
  for (int f = 1; f <= 12; ++f) {
    std::snprintf(code, sizeof code, "F%d", f);
    if (pc::NamedKey(code) == k) return std::string("<").append(code).append(">");
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    std::snprintf(code, sizeof code, "Alt-%c", c);
    if (pc::NamedKey(code) == k) return std::string("<").append(code).append(">");
  }
  std::snprintf(code, sizeof code, "<%02X%02X>", k.scan, k.ch);
  return code;
}

// "0332": scan 03h, character 32h.
std::optional<pc::KeyCode> CodeKey(std::string_view hex) {
  if (hex.size() != 4) return std::nullopt;
  unsigned v = 0;
  for (char c : hex) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                              : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  // The character is the low byte and comes first in KeyCode; four digits exactly keep the scan
  // code within a byte.
  return pc::KeyCode{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
}

}  // namespace

// "1 +250ms 2 @1s 3" gives keys at 0, 250 ms and 1 s. An empty script succeeds with no keys; after
// an error, *keys holds those before the bad token.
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
      std::string shown = pc::Printable(tok);
      if (shown.size() > 40) shown = shown.substr(0, 37) + "...";  // a runaway token, cut
      *error = "key script, token " + std::to_string(number) + " \"" + shown + "\" (character " +
               std::to_string(start + 1) + "): " + why;
      return false;
    };
    // Tested first, so a lone <, @ or + is a key, and the branches below have at least two
    // characters.
    if (tok.size() == 1) {
      const auto k = pc::KeyForChar(static_cast<unsigned char>(tok[0]));
      if (!k) return fail("no key types this character");
      keys->push_back({t, *k});
    } else if (tok.front() == '<' && tok.back() == '>') {
      const std::string_view inner = tok.substr(1, tok.size() - 2);
      auto k = pc::NamedKey(inner);
      if (!k) k = CodeKey(inner);
      if (!k) return fail("unknown key name (try <Esc>, <Enter>, <Space>, <Tab>, <Backspace>, <F1>..<F12>, "
                          "<Up>, <Down>, <Left>, <Right>, <Alt-A>..<Alt-Z>, or a code such as <011B>)");
      keys->push_back({t, *k});
    } else if (tok.front() == '@' || tok.front() == '+') {
      pc::Picos d;
      if (!ParseDuration(tok.substr(1), &d)) return fail("expected a time such as 1500ms, 12s or 1.5s");
      if (tok.front() == '+') {
        // Compared by subtraction; t never exceeds kLongest, so this cannot wrap.
        if (d > kLongest - t) return fail("takes the script past 1000000 s of virtual time");
        t += d;
      } else {
        if (d < t) return fail("goes back in time (the script is already at " + std::to_string(t / 1'000'000'000) + " ms)");
        t = d;
      }
    } else {
      return fail("not a key, a <named key>, an @time or a +time");
    }
  }
  return true;
}

std::string KeyScriptOf(const std::vector<ScriptedKey>& keys) {
  std::string script;
  pc::Picos at = 0;
  for (const ScriptedKey& k : keys) {
    if (k.time != at) {
      if (!script.empty()) script += ' ';
      script.append("@").append(Seconds(k.time)).append("s");
      at = k.time;
    }
    if (!script.empty()) script += ' ';
    script += KeyToken(k.key);
  }
  return script;
}

}  // namespace host

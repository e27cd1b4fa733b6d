/*
 * Turns typed characters and key names into the BIOS pair of character and scan code. KeyForChar
 * tries letters, then the symbol table, then the few control bytes and space. NamedKey lowers the
 * name first, so its comparisons are all in lower case, and reuses the letter table for Alt. Both
 * are pure lookups that answer nullopt when nothing matches.
 */
#include "platform/keycodes.h"

#include <cctype>
#include <string>

namespace pc {
namespace {

// Scan code of the key for each letter a..z.
constexpr std::uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// One key types both characters, so they share a scan code: '1' and '!' both give 0x02, and only
// the character half of the pair differs.
struct Pair {
  char plain, shifted;
  std::uint8_t scan;
};
constexpr Pair kSymbolKeys[] = {
    {'1', '!', 0x02},  {'2', '@', 0x03},  {'3', '#', 0x04}, {'4', '$', 0x05},  {'5', '%', 0x06},
    {'6', '^', 0x07},  {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A},  {'0', ')', 0x0B},
    {'-', '_', 0x0C},  {'=', '+', 0x0D},  {'[', '{', 0x1A}, {']', '}', 0x1B},  {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29},  {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which bytes above 0x7F become
  // where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<KeyCode> KeyForChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return KeyCode{c, kLetterScan[c - 'a']};
  // Shift changes the character but not the key: 'a' gives 0x61 with scan 0x1E, 'A' gives 0x41
  // with the same 0x1E.
  if (c >= 'A' && c <= 'Z') return KeyCode{c, kLetterScan[c - 'A']};
  for (const Pair& p : kSymbolKeys) {
    if (c == static_cast<unsigned char>(p.plain) || c == static_cast<unsigned char>(p.shifted))
      return KeyCode{c, p.scan};
  }
  switch (c) {
    case ' ': return KeyCode{0x20, scan::Space};
    case 0x1B: return KeyCode{0x1B, scan::Esc};
    case '\r': return KeyCode{0x0D, scan::Enter};
    case '\t': return KeyCode{0x09, scan::Tab};
    case 0x08: return KeyCode{0x08, scan::Backspace};
    default: return std::nullopt;
  }
}

std::optional<KeyCode> NamedKey(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "esc" || n == "escape") return KeyCode{0x1B, scan::Esc};
  if (n == "enter" || n == "return") return KeyCode{0x0D, scan::Enter};
  if (n == "space") return KeyCode{0x20, scan::Space};
  if (n == "tab") return KeyCode{0x09, scan::Tab};
  if (n == "backspace") return KeyCode{0x08, scan::Backspace};
  if (n == "up") return KeyCode{0, scan::Up};
  if (n == "down") return KeyCode{0, scan::Down};
  if (n == "left") return KeyCode{0, scan::Left};
  if (n == "right") return KeyCode{0, scan::Right};
  if (n == "home") return KeyCode{0, scan::Home};
  if (n == "end") return KeyCode{0, scan::End};
  if (n == "pgup") return KeyCode{0, scan::PgUp};
  if (n == "pgdn") return KeyCode{0, scan::PgDn};
  if (n == "ins") return KeyCode{0, scan::Ins};
  if (n == "del") return KeyCode{0, scan::Del};
  if (n.size() >= 2 && n[0] == 'f') {
    const std::string digits = n.substr(1);
    // One or two digits only, so stoi can neither throw nor overflow. "f0" and "f13" pass this
    // test but match no range below and end as nullopt.
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 2) {
      const int k = std::stoi(digits);
      // F1 to F10 have consecutive codes: "f10" gives 0x3B + 9 = 0x44. F11 and F12 lie outside
      // that row and need their own cases.
      if (k >= 1 && k <= 10) return KeyCode{0, static_cast<std::uint8_t>(scan::F1 + k - 1)};
      if (k == 11) return KeyCode{0, scan::F11};
      if (k == 12) return KeyCode{0, scan::F12};
    }
  }
  if (n.size() == 5 && n.compare(0, 4, "alt-") == 0 && n[4] >= 'a' && n[4] <= 'z')
    return KeyCode{0, kLetterScan[n[4] - 'a']};
  return std::nullopt;
}

}  // namespace pc

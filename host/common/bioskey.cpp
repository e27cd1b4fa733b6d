/*
 * Maps a key and its modifiers to the pair of character and scan code that a BIOS returns. Keys
 * that type nothing carry a character of 0 and are told apart by the code alone. The three
 * functions split the keyboard into function keys, cursor block and typing block and share no
 * state. When modifiers are held together, Alt wins over Ctrl and Ctrl over Shift.
 */
#include "host/common/bioskey.h"

#include <string_view>

#include "platform/keycodes.h"

namespace host {

namespace bioskey {

pc::KeyCode Function(int n, KeyModifiers m) {
  if (n == 11 || n == 12) {
    const std::uint8_t base = n == 11 ? pc::scan::F11 : pc::scan::F12;  // 85h, 86h
    // F11 and F12 sit side by side, so a modifier moves both in steps of two: Ctrl+F11 is 85h + 4
    // = 89h and Ctrl+F12 is 8Ah.
    const int step = m.alt ? 6 : m.ctrl ? 4 : m.shift ? 2 : 0;
    return {0, static_cast<std::uint8_t>(base + step)};
  }
  // F1 to F10 have consecutive codes, so n - 1 is the offset: Shift+F3 is 54h + 2 = 56h.
  const std::uint8_t base = m.alt ? 0x68 : m.ctrl ? 0x5E : m.shift ? 0x54 : pc::scan::F1;
  return {0, static_cast<std::uint8_t>(base + (n - 1))};
}

pc::KeyCode Cursor(std::uint8_t scan, KeyModifiers m) {
  using namespace pc::scan;
  if (m.alt) {
    // Alt with the grey cursor keys: 50h added to the plain scan code.
    return {0, static_cast<std::uint8_t>(scan + 0x50)};
  }
  if (m.ctrl) {
    switch (scan) {
      case Home: return {0, 0x77};
      case PgUp: return {0, 0x84};
      case Left: return {0, 0x73};
      case Right: return {0, 0x74};
      case End: return {0, 0x75};
      case PgDn: return {0, 0x76};
      case Up: return {0, 0x8D};
      case Down: return {0, 0x91};
      case Ins: return {0, 0x92};
      case Del: return {0, 0x93};
      default: break;
    }
  }
  // Shift alone changes nothing here, and a scan code outside the Ctrl list also comes back as it
  // is.
  return {0, scan};
}

namespace {
// The two strings pair by index, so they must keep the same length and order: ';' and ':' are both
// at 14.
constexpr std::string_view kPlain = "1234567890-=[];'`\\,./";
constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
}  // namespace

std::optional<pc::KeyCode> Typing(char unshifted, bool shifted, KeyModifiers m) {
  const auto c = static_cast<unsigned char>(unshifted);
  if (c >= 'a' && c <= 'z') {
    const std::uint8_t scan = pc::KeyForChar(c)->scan;
    if (m.alt) return pc::KeyCode{0, scan};
    // Ctrl+C gives 3, whatever the shift state.
    if (m.ctrl) return pc::KeyCode{static_cast<std::uint8_t>(c - 'a' + 1), scan};
    return pc::KeyCode{static_cast<std::uint8_t>(shifted ? c - 'a' + 'A' : c), scan};
  }
  const std::size_t i = kPlain.find(unshifted);
  if (i != std::string_view::npos) {
    const std::uint8_t scan = pc::KeyForChar(c)->scan;
    if (m.alt) {
      // Alt with the top row: 1..9, 0, -, = give 78h..83h; other symbols give nothing.
      if (scan >= 0x02 && scan <= 0x0D) return pc::KeyCode{0, static_cast<std::uint8_t>(scan + 0x76)};
      return std::nullopt;
    }
    if (m.ctrl) {
      switch (unshifted) {
        case '2': return pc::KeyCode{0x00, scan};
        case '6': return pc::KeyCode{0x1E, scan};
        case '-': return pc::KeyCode{0x1F, scan};
        // Ctrl+[ gives the same character as Esc; only the scan code keeps them apart.
        case '[': return pc::KeyCode{0x1B, scan};
        case ']': return pc::KeyCode{0x1D, scan};
        case '\\': return pc::KeyCode{0x1C, scan};
        default: return std::nullopt;
      }
    }
    return pc::KeyCode{static_cast<std::uint8_t>(shifted ? kShifted[i] : kPlain[i]), scan};
  }
  switch (c) {
    case ' ': return pc::KeyCode{0x20, pc::scan::Space};
    case 0x1B:
      if (m.alt) return std::nullopt;
      return pc::KeyCode{0x1B, pc::scan::Esc};
    case '\r':
      if (m.alt) return std::nullopt;
      return pc::KeyCode{static_cast<std::uint8_t>(m.ctrl ? 0x0A : 0x0D), pc::scan::Enter};
    case '\t':
      if (m.alt || m.ctrl) return std::nullopt;
      return pc::KeyCode{static_cast<std::uint8_t>(shifted ? 0x00 : 0x09), pc::scan::Tab};
    case '\b':
      if (m.alt) return std::nullopt;
      return pc::KeyCode{static_cast<std::uint8_t>(m.ctrl ? 0x7F : 0x08), pc::scan::Backspace};
    default: return std::nullopt;
  }
}

}  // namespace bioskey

}  // namespace host

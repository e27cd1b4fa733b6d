/*
 * Maps a key's position and the modifier state to a host action or to a BIOS key code, and DOM
 * code names to the same position numbers, so browser keys can take the same path. Nothing here
 * keeps state between calls. BiosKeyForUsage does not look for host combinations, so a caller that
 * wants to keep them from the emulated PC has to ask HostActionForUsage first. Lock keys are
 * resolved here; the bioskey functions receive only Shift, Ctrl and Alt.
 */
#include "host/common/key_table.h"

#include "platform/keycodes.h"

namespace host {

namespace {

KeyModifiers ModsOf(KeyState s) { return {s.shift, s.ctrl, s.alt}; }

// The character a US keyboard's typing-block key gives unshifted, by position.
char UsTypingKey(int u) {
  // Relies on the usages of the letters being consecutive: 6 is two past A and gives 'c'.
  if (u >= usb::A && u <= usb::Z) return static_cast<char>('a' + (u - usb::A));
  // The digits run from 1 to 9 with 0 after them, so 0 cannot join this range and has its own
  // case.
  if (u >= usb::Digit1 && u <= usb::Digit9) return static_cast<char>('1' + (u - usb::Digit1));
  switch (u) {
    case usb::Digit0: return '0';
    case usb::Minus: return '-';
    case usb::Equals: return '=';
    case usb::LeftBracket: return '[';
    case usb::RightBracket: return ']';
    case usb::Backslash: case usb::NonUsHash: return '\\';
    case usb::Semicolon: return ';';
    case usb::Apostrophe: return '\'';
    case usb::Grave: return '`';
    case usb::Comma: return ',';
    case usb::Period: return '.';
    case usb::Slash: return '/';
    case usb::Return: return '\r';
    case usb::Escape: return 0x1B;
    case usb::Backspace: return '\b';
    case usb::Tab: return '\t';
    case usb::Space: return ' ';
    // Zero means "not a typing key"; BiosKeyForUsage tests for it and goes on to its other groups.
    default: return 0;
  }
}

struct DomCode {
  std::string_view code;
  int usage;
};

// KeyboardEvent.code names of the keys above that are not letters, digits or F-keys.
constexpr DomCode kDomCodes[] = {
    {"Enter", usb::Return}, {"Escape", usb::Escape}, {"Backspace", usb::Backspace},
    {"Tab", usb::Tab}, {"Space", usb::Space}, {"Minus", usb::Minus}, {"Equal", usb::Equals},
    {"BracketLeft", usb::LeftBracket}, {"BracketRight", usb::RightBracket},
    {"Backslash", usb::Backslash}, {"Semicolon", usb::Semicolon}, {"Quote", usb::Apostrophe},
    {"Backquote", usb::Grave}, {"Comma", usb::Comma}, {"Period", usb::Period},
    {"Slash", usb::Slash}, {"CapsLock", usb::CapsLock}, {"PrintScreen", usb::PrintScreen},
    {"ScrollLock", usb::ScrollLock}, {"Pause", usb::Pause}, {"Insert", usb::Insert},
    {"Home", usb::Home}, {"PageUp", usb::PageUp}, {"Delete", usb::Delete}, {"End", usb::End},
    {"PageDown", usb::PageDown}, {"ArrowRight", usb::Right}, {"ArrowLeft", usb::Left},
    {"ArrowDown", usb::Down}, {"ArrowUp", usb::Up}, {"NumLock", usb::NumLock},
    {"NumpadDivide", usb::KpDivide}, {"NumpadMultiply", usb::KpMultiply},
    {"NumpadSubtract", usb::KpMinus}, {"NumpadAdd", usb::KpPlus}, {"NumpadEnter", usb::KpEnter},
    {"Numpad0", usb::Kp0}, {"NumpadDecimal", usb::KpPeriod}, {"IntlBackslash", usb::NonUsBackslash},
    {"ControlLeft", usb::LeftCtrl}, {"ShiftLeft", usb::LeftShift}, {"AltLeft", usb::LeftAlt},
    {"ControlRight", usb::RightCtrl}, {"ShiftRight", usb::RightShift}, {"AltRight", usb::RightAlt},
};

// A decimal number from 1 to 99 and nothing else; 0 otherwise.
int SmallNumber(std::string_view s) {
  // Refusing a leading zero keeps "F05" from passing as F5.
  if (s.empty() || s.size() > 2 || s[0] == '0') return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Each test names different keys, so their order does not matter. Shift and the locks are ignored
// throughout. Where the other modifier is not excluded it is tolerated: Ctrl+Alt+F5 still takes a
// screenshot, while Ctrl+Alt+PgDn changes no scene.
HostAction HostActionForUsage(int u, KeyState state) {
  const KeyModifiers m = ModsOf(state);
  if (m.alt && !m.ctrl && (u == usb::Return || u == usb::KpEnter))
    return HostAction::ToggleFullscreen;
  if (m.ctrl && u == usb::F5) return HostAction::Screenshot;
  if (m.alt && u == usb::F12) return HostAction::FastForward;
  if (m.alt && u == usb::Pause) return HostAction::Pause;
  if (m.ctrl && u == usb::F9) return HostAction::Quit;
  if (m.ctrl && !m.alt && u == usb::PageDown) return HostAction::NextScene;
  if (m.ctrl && !m.alt && u == usb::PageUp) return HostAction::PreviousScene;
  return HostAction::None;
}

// Tries the typing block, the extra 102-key key, the function keys, the cursor and keypad operator
// keys, and last the keypad digits, whose meaning depends on Num Lock.
std::optional<pc::KeyCode> BiosKeyForUsage(int u, KeyState state) {
  const KeyModifiers m = ModsOf(state);
  if (const char c = UsTypingKey(u)) {
    const bool letter = c >= 'a' && c <= 'z';
    // Caps Lock inverts Shift for letters only: with Caps Lock on, Shift+A counts as unshifted,
    // but the 1 key still needs Shift for its upper character.
    const bool shifted = letter && state.capsLock ? !m.shift : m.shift;
    return bioskey::Typing(c, shifted, m);
  }
  if (u == usb::NonUsBackslash) {
    // The extra key of 102-key keyboards, beside left Shift.
    if (m.alt || m.ctrl) return std::nullopt;
    return pc::KeyCode{static_cast<std::uint8_t>(m.shift ? '|' : '\\'), 0x56};
  }
  // The twelve usages are consecutive, so F5 (62) gives 62 - 58 + 1 = 5.
  if (u >= usb::F1 && u <= usb::F12)
    return bioskey::Function(u - usb::F1 + 1, m);
  using namespace pc::scan;
  // The usb:: names are positions on the host keyboard; the bare names passed on are the PC's scan
  // codes.
  switch (u) {
    case usb::Home: return bioskey::Cursor(Home, m);
    case usb::End: return bioskey::Cursor(End, m);
    case usb::PageUp: return bioskey::Cursor(PgUp, m);
    case usb::PageDown: return bioskey::Cursor(PgDn, m);
    case usb::Insert: return bioskey::Cursor(Ins, m);
    case usb::Delete: return bioskey::Cursor(Del, m);
    case usb::Up: return bioskey::Cursor(Up, m);
    case usb::Down: return bioskey::Cursor(Down, m);
    case usb::Left: return bioskey::Cursor(Left, m);
    case usb::Right: return bioskey::Cursor(Right, m);
    case usb::KpEnter:
      if (m.alt) return std::nullopt;
      // Ctrl turns the carriage return into a line feed; the scan code stays the same.
      return pc::KeyCode{static_cast<std::uint8_t>(m.ctrl ? 0x0A : 0x0D), Enter};
    // These four keys give the same code whatever the modifiers.
    case usb::KpMinus: return pc::KeyCode{'-', 0x4A};
    case usb::KpPlus: return pc::KeyCode{'+', 0x4E};
    case usb::KpMultiply: return pc::KeyCode{'*', 0x37};
    case usb::KpDivide: return pc::KeyCode{'/', 0x35};
    default: break;
  }
  // The numeric keypad: digits with Num Lock (Shift inverts it), the cursor block without.
  struct Pad {
    int usage;
    char digit;
    std::uint8_t scan;
  };
  static constexpr Pad kPad[] = {
      {usb::Kp7, '7', Home}, {usb::Kp8, '8', Up},    {usb::Kp9, '9', PgUp},
      {usb::Kp4, '4', Left}, {usb::Kp5, '5', 0x4C},  {usb::Kp6, '6', Right},
      {usb::Kp1, '1', End},  {usb::Kp2, '2', Down},  {usb::Kp3, '3', PgDn},
      {usb::Kp0, '0', Ins},  {usb::KpPeriod, '.', Del},
  };
  for (const Pad& p : kPad) {
    if (p.usage != u) continue;
    // True when exactly one of Num Lock and Shift is on.
    const bool digits = state.numLock ? !m.shift : m.shift;
    // Alt or Ctrl overrides the digits even with Num Lock on. Only Ctrl is passed on, so Alt+7 on
    // the keypad asks for plain Home.
    if (m.alt || m.ctrl) {
      if (p.scan == 0x4C || p.scan == Ins || p.scan == Del) return std::nullopt;
      return bioskey::Cursor(p.scan, {false, m.ctrl, false});
    }
    if (digits) return pc::KeyCode{static_cast<std::uint8_t>(p.digit), p.scan};
    if (p.scan == 0x4C) return std::nullopt;
    // Shift has already served to choose between digit and cursor key, so no modifier is passed
    // on.
    return bioskey::Cursor(p.scan, {});
  }
  // Modifiers alone, lock keys, Pause, Print Screen and unknown usages end here.
  return std::nullopt;
}


int UsageForDomCode(std::string_view code) {
  // Gives an empty view both when the prefix does not match and when nothing follows it; the
  // length tests below refuse both.
  auto rest = [&](std::string_view prefix) -> std::string_view {
    return code.substr(0, prefix.size()) == prefix ? code.substr(prefix.size()) : std::string_view{};
  };
  if (const std::string_view k = rest("Key"); k.size() == 1 && k[0] >= 'A' && k[0] <= 'Z')
    return usb::A + (k[0] - 'A');
  if (const std::string_view d = rest("Digit"); d.size() == 1 && d[0] >= '0' && d[0] <= '9')
    return d[0] == '0' ? usb::Digit0 : usb::Digit1 + (d[0] - '1');
  // Only 1 to 9 are consecutive here. "Numpad0" and names such as "NumpadAdd" fall through to the
  // table.
  if (const std::string_view p = rest("Numpad"); p.size() == 1 && p[0] >= '1' && p[0] <= '9')
    return usb::Kp1 + (p[0] - '1');
  // "F12" gives 58 + 11 = 69; "F13" is not in the table either and ends as 0.
  if (code.size() >= 2 && code[0] == 'F') {
    const int n = SmallNumber(code.substr(1));
    if (n >= 1 && n <= 12) return usb::F1 + (n - 1);
  }
  for (const DomCode& d : kDomCodes)
    if (d.code == code) return d.usage;
  return 0;
}

}  // namespace host

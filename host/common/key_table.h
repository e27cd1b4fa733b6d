// The PC keyboard on a real keyboard: keys by position (USB HID usage IDs of the keyboard page,
// the numbering SDL's scancodes and the DOM's KeyboardEvent.code names both stand for) to the
// BIOS key a US keyboard gives there, and the host's own keys, which the emulated PC never sees.
#pragma once

#include <optional>
#include <string_view>

#include "host/common/bioskey.h"
#include "platform/frame.h"

namespace host {

// USB HID keyboard usages of the keys the tables know.
namespace usb {
inline constexpr int
  A = 4, Z = 29,
  Digit1 = 30, Digit9 = 38, Digit0 = 39,
  Return = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44,
  Minus = 45, Equals = 46, LeftBracket = 47, RightBracket = 48, Backslash = 49, NonUsHash = 50,
  Semicolon = 51, Apostrophe = 52, Grave = 53, Comma = 54, Period = 55, Slash = 56,
  CapsLock = 57, F1 = 58, F5 = 62, F9 = 66, F12 = 69, PrintScreen = 70, ScrollLock = 71, Pause = 72,
  Insert = 73, Home = 74, PageUp = 75, Delete = 76, End = 77, PageDown = 78,
  Right = 79, Left = 80, Down = 81, Up = 82, NumLock = 83,
  KpDivide = 84, KpMultiply = 85, KpMinus = 86, KpPlus = 87, KpEnter = 88,
  Kp1 = 89, Kp2 = 90, Kp3 = 91, Kp4 = 92, Kp5 = 93, Kp6 = 94, Kp7 = 95, Kp8 = 96, Kp9 = 97, Kp0 = 98, KpPeriod = 99, NonUsBackslash = 100,
  LeftCtrl = 224, LeftShift = 225, LeftAlt = 226, RightCtrl = 228, RightShift = 229, RightAlt = 230;
}  // namespace usb

// Modifier and lock state at a key press.
struct KeyState {
  bool shift = false, ctrl = false, alt = false;
  bool capsLock = false, numLock = false;
};

// What a key press means to the host rather than to the emulated PC.
enum class HostAction { None, ToggleFullscreen, Screenshot, FastForward, Pause, Quit, NextScene, PreviousScene };

// Host keys: Alt+Enter fullscreen, Ctrl+F5 screenshot, Alt+F12 fast-forward, Alt+Pause pause,
// Ctrl+F9 quit, Ctrl+PgDn / Ctrl+PgUp next / previous scene.
HostAction HostActionForUsage(int usage, KeyState state);
// The BIOS key a US keyboard gives for the key at that position (shift, caps and num lock
// applied); nullopt for keys that give none (modifiers alone, lock keys, keys the BIOS ignores).
std::optional<pc::KeyCode> BiosKeyForUsage(int usage, KeyState state);
// The usage of a DOM KeyboardEvent.code ("KeyA", "Digit3", "Escape", "Numpad8", ...); 0 for
// codes of keys a PC keyboard does not have.
int UsageForDomCode(std::string_view code);

}  // namespace host

// BIOS key codes of a US 101/102-key keyboard: the (character, scan code) pairs that
// INT 16h hands to DOS. Used by key scripts, the window and the terminal alike.
#pragma once

#include <optional>
#include <string_view>

#include "platform/frame.h"

namespace pc {

// The key that types this ASCII character (shifted or not); nullopt for bytes no key types.
std::optional<KeyCode> KeyForChar(unsigned char c);

// Named keys: Esc Enter Space Tab Backspace F1..F12 Up Down Left Right Home End PgUp PgDn
// Ins Del, and Alt-A..Alt-Z (character 0, the letter's scan code). Case-insensitive.
std::optional<KeyCode> NamedKey(std::string_view name);

// Keys without a character: function keys, cursor block, Alt combinations.
namespace scan {
inline constexpr std::uint8_t Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39;
inline constexpr std::uint8_t F1 = 0x3B, F10 = 0x44, F11 = 0x85, F12 = 0x86;
inline constexpr std::uint8_t Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D;
inline constexpr std::uint8_t End = 0x4F, Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53;
}  // namespace scan

}  // namespace pc

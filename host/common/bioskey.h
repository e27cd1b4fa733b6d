// BIOS key codes (the AH:AL of INT 16h) of the keys a PC keyboard has, with their modifiers, as
// every edition's keyboard gives them to the emulated PC.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/frame.h"

namespace host {

// Modifier state of a key press, as the window, the terminal and the page see it.
struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};

// BIOS codes of the keys without a character, with their Shift/Ctrl/Alt variants.
namespace bioskey {
// F1..F12 (n = 1..12).
pc::KeyCode Function(int n, KeyModifiers m);
// Cursor block: scan is one of pc::scan::Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del.
pc::KeyCode Cursor(std::uint8_t scan, KeyModifiers m);
// A key of the typing block given by the US character it types unshifted ('a', '1', '[', ...,
// '\r', '\t', '\b', 0x1B, ' '), with the modifiers applied the way the BIOS applies them;
// `shifted` is the shift state after Caps Lock for letters. nullopt where the BIOS gives nothing.
std::optional<pc::KeyCode> Typing(char unshifted, bool shifted, KeyModifiers m);
}  // namespace bioskey

}  // namespace host

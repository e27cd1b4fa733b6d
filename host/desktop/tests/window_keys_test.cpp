// Window keys by position on a US keyboard, as BIOS codes; the host's own keys apart.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/desktop/window.h"

namespace host {
namespace {

using pc::KeyCode;

// A KeyCode holds the character first and the scan code second. Keys without a character carry 0,
// and there the scan code itself may tell the modifier: F10 with Shift is 0x5D, Home with Ctrl
// 0x77, and 2 with Alt 0x79 instead of its plain 0x03.
TEST(BiosKeyFor, KeysByPositionWithTheirModifiers) {
  struct Case {
    SDL_Scancode sc;
    unsigned mod;
    // nullopt means that the PC gets no key at all, which differs from a KeyCode whose character
    // is 0.
    std::optional<KeyCode> want;
  };
  // Rows for one key belong together, as they pin how modifiers combine. Shift and Caps Lock
  // cancel each other on a letter, so A with both gives 'a'. Shift likewise undoes Num Lock:
  // keypad 8 with both is Up, {0, 0x48}. Ctrl turns a letter into its control character but leaves
  // the scan code, so Ctrl+C is {0x03, 0x2E}.
  const Case cases[] = {
      {SDL_SCANCODE_1, KMOD_NONE, KeyCode{'1', 0x02}},
      {SDL_SCANCODE_1, KMOD_LSHIFT, KeyCode{'!', 0x02}},
      {SDL_SCANCODE_3, KMOD_NONE, KeyCode{'3', 0x04}},
      {SDL_SCANCODE_A, KMOD_NONE, KeyCode{'a', 0x1E}},
      {SDL_SCANCODE_A, KMOD_RSHIFT, KeyCode{'A', 0x1E}},
      {SDL_SCANCODE_A, KMOD_CAPS, KeyCode{'A', 0x1E}},
      {SDL_SCANCODE_A, KMOD_CAPS | KMOD_LSHIFT, KeyCode{'a', 0x1E}},
      {SDL_SCANCODE_1, KMOD_CAPS, KeyCode{'1', 0x02}},  // Caps Lock leaves digits alone
      {SDL_SCANCODE_C, KMOD_LCTRL, KeyCode{0x03, 0x2E}},
      {SDL_SCANCODE_X, KMOD_LALT, KeyCode{0, 0x2D}},
      {SDL_SCANCODE_2, KMOD_RALT, KeyCode{0, 0x79}},
      {SDL_SCANCODE_SLASH, KMOD_LSHIFT, KeyCode{'?', 0x35}},
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, KeyCode{0x1B, 0x01}},
      {SDL_SCANCODE_RETURN, KMOD_NONE, KeyCode{0x0D, 0x1C}},
      {SDL_SCANCODE_KP_ENTER, KMOD_NONE, KeyCode{0x0D, 0x1C}},
      {SDL_SCANCODE_BACKSPACE, KMOD_NONE, KeyCode{0x08, 0x0E}},
      {SDL_SCANCODE_TAB, KMOD_LSHIFT, KeyCode{0, 0x0F}},
      {SDL_SCANCODE_SPACE, KMOD_NONE, KeyCode{' ', 0x39}},
      {SDL_SCANCODE_F1, KMOD_NONE, KeyCode{0, 0x3B}},
      {SDL_SCANCODE_F10, KMOD_LSHIFT, KeyCode{0, 0x5D}},
      {SDL_SCANCODE_F11, KMOD_NONE, KeyCode{0, 0x85}},
      {SDL_SCANCODE_F12, KMOD_NONE, KeyCode{0, 0x86}},
      {SDL_SCANCODE_UP, KMOD_NONE, KeyCode{0, 0x48}},
      {SDL_SCANCODE_PAGEDOWN, KMOD_NONE, KeyCode{0, 0x51}},
      {SDL_SCANCODE_HOME, KMOD_LCTRL, KeyCode{0, 0x77}},
      {SDL_SCANCODE_DELETE, KMOD_NONE, KeyCode{0, 0x53}},
      {SDL_SCANCODE_KP_8, KMOD_NUM, KeyCode{'8', 0x48}},  // keypad digit with Num Lock
      {SDL_SCANCODE_KP_8, KMOD_NONE, KeyCode{0, 0x48}},   // keypad Up without
      {SDL_SCANCODE_KP_8, KMOD_NUM | KMOD_LSHIFT, KeyCode{0, 0x48}},
      {SDL_SCANCODE_KP_5, KMOD_NONE, std::nullopt},
      {SDL_SCANCODE_KP_MINUS, KMOD_NONE, KeyCode{'-', 0x4A}},
      {SDL_SCANCODE_NONUSBACKSLASH, KMOD_NONE, KeyCode{'\\', 0x56}},
      {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, std::nullopt},  // modifiers alone give nothing
      {SDL_SCANCODE_CAPSLOCK, KMOD_NONE, std::nullopt},
      {SDL_SCANCODE_PAUSE, KMOD_NONE, std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the key's name with its modifier
    // bits tells which row failed.
    EXPECT_EQ(BiosKeyFor(c.sc, c.mod), c.want) << SDL_GetScancodeName(c.sc) << " mod " << c.mod;
  }
}

// Each action needs its modifier. The bare key must give None, since it is the PC's: F12 alone is
// None here and {0, 0x86} in the table above.
TEST(HostActionFor, TheHostKeysOfDosEmulators) {
  struct Case {
    SDL_Scancode sc;
    unsigned mod;
    HostAction want;
  };
  // Left and right modifiers are mixed on purpose of coverage: Alt+Enter counts with either Alt,
  // and on the keypad's Enter as well.
  const Case cases[] = {
      {SDL_SCANCODE_RETURN, KMOD_LALT, HostAction::ToggleFullscreen},
      {SDL_SCANCODE_KP_ENTER, KMOD_RALT, HostAction::ToggleFullscreen},
      {SDL_SCANCODE_RETURN, KMOD_NONE, HostAction::None},
      {SDL_SCANCODE_F5, KMOD_LCTRL, HostAction::Screenshot},
      {SDL_SCANCODE_F5, KMOD_NONE, HostAction::None},
      {SDL_SCANCODE_F12, KMOD_LALT, HostAction::FastForward},
      {SDL_SCANCODE_F12, KMOD_NONE, HostAction::None},
      {SDL_SCANCODE_PAUSE, KMOD_LALT, HostAction::Pause},
      {SDL_SCANCODE_F9, KMOD_RCTRL, HostAction::Quit},
      {SDL_SCANCODE_F9, KMOD_NONE, HostAction::None},
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, HostAction::None},  // Esc is the show's key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostActionFor(c.sc, c.mod), c.want) << SDL_GetScancodeName(c.sc) << " mod " << c.mod;
  }
}

TEST(HostActionFor, SceneKeysAreCtrlPageDownAndUp) {
  // Both Ctrl keys are tried, so a check for the left one alone would fail here.
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEDOWN, KMOD_LCTRL), HostAction::NextScene);
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEDOWN, KMOD_RCTRL), HostAction::NextScene);
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEUP, KMOD_LCTRL), HostAction::PreviousScene);
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEDOWN, KMOD_NONE), HostAction::None);  // the PC's PgDn
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEUP, KMOD_LSHIFT), HostAction::None);
  // Ctrl being down is not enough: with Alt held as well, the combination is no scene key.
  EXPECT_EQ(HostActionFor(SDL_SCANCODE_PAGEDOWN, KMOD_LCTRL | KMOD_LALT), HostAction::None);
}

}  // namespace
}  // namespace host

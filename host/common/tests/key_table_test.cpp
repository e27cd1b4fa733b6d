// The page's keys: DOM KeyboardEvent.code names through the same table as the window's keys.
#include <gtest/gtest.h>

#include "host/common/key_table.h"

namespace host {
namespace {

using pc::KeyCode;

TEST(KeyTable, DomCodesGiveTheBiosKeysOfTheirPositions) {
  // The positional values are shift, ctrl and alt, in that order; the lock states are set by name
  // below.
  const KeyState none, shift{true}, ctrl{false, true}, alt{false, false, true};
  KeyState caps;
  caps.capsLock = true;
  KeyState num;
  num.numLock = true;
  struct Case {
    const char* code;
    KeyState state;
    std::optional<KeyCode> want;
  };
  // KeyCode holds the character, then the scan code. Ctrl turns a letter into its place in the
  // alphabet (C gives 0x03), while Alt leaves character 0 and only the scan code. Numpad8 keeps
  // scan code 0x48 either way, and NumLock decides between '8' and 0. Modifier keys, and names
  // that only resemble real ones, such as F0 or KeyAA, give no key.
  const Case cases[] = {
      {"Digit3", none, KeyCode{'3', 0x04}},
      {"Digit1", shift, KeyCode{'!', 0x02}},
      {"Digit0", none, KeyCode{'0', 0x0B}},
      {"KeyA", none, KeyCode{'a', 0x1E}},
      {"KeyZ", caps, KeyCode{'Z', 0x2C}},
      {"KeyC", ctrl, KeyCode{0x03, 0x2E}},
      {"KeyX", alt, KeyCode{0, 0x2D}},
      {"Escape", none, KeyCode{0x1B, 0x01}},
      {"Enter", none, KeyCode{0x0D, 0x1C}},
      {"NumpadEnter", none, KeyCode{0x0D, 0x1C}},
      {"Space", none, KeyCode{' ', 0x39}},
      {"Quote", shift, KeyCode{'"', 0x28}},
      {"Backquote", none, KeyCode{'`', 0x29}},
      {"IntlBackslash", none, KeyCode{'\\', 0x56}},
      {"F1", none, KeyCode{0, 0x3B}},
      {"F10", shift, KeyCode{0, 0x5D}},
      {"F12", none, KeyCode{0, 0x86}},
      {"ArrowUp", none, KeyCode{0, 0x48}},
      {"PageDown", none, KeyCode{0, 0x51}},
      {"Numpad8", num, KeyCode{'8', 0x48}},
      {"Numpad8", none, KeyCode{0, 0x48}},
      {"Numpad0", num, KeyCode{'0', 0x52}},
      {"NumpadSubtract", none, KeyCode{'-', 0x4A}},
      {"ShiftLeft", shift, std::nullopt},
      {"CapsLock", none, std::nullopt},
      {"MetaLeft", none, std::nullopt},
      {"F13", none, std::nullopt},
      {"F0", none, std::nullopt},
      {"Key", none, std::nullopt},
      {"KeyAA", none, std::nullopt},
      {"", none, std::nullopt},
  };
  // The name goes through two steps, so an unknown one must pass from UsageForDomCode into
  // BiosKeyForUsage and come out as nullopt.
  for (const Case& c : cases)
    EXPECT_EQ(BiosKeyForUsage(UsageForDomCode(c.code), c.state), c.want) << c.code;
}

TEST(KeyTable, HostKeysByDomCode) {
  const KeyState ctrl{false, true}, alt{false, false, true};
  struct Case {
    const char* code;
    KeyState state;
    HostAction want;
  };
  // The last three rows repeat host keys without their modifier: those must give None, or the
  // emulated PC would lose plain Enter, F5 and PageDown.
  const Case cases[] = {
      {"Enter", alt, HostAction::ToggleFullscreen},
      {"NumpadEnter", alt, HostAction::ToggleFullscreen},
      {"F5", ctrl, HostAction::Screenshot},
      {"Pause", alt, HostAction::Pause},
      {"PageDown", ctrl, HostAction::NextScene},
      {"PageUp", ctrl, HostAction::PreviousScene},
      {"Enter", {}, HostAction::None},
      {"F5", {}, HostAction::None},
      {"PageDown", {}, HostAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(HostActionForUsage(UsageForDomCode(c.code), c.state), c.want) << c.code;
}

}  // namespace
}  // namespace host

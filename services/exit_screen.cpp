// ExitDemo: the boxed contact screen in text mode, the keyboard given back, exit code 0.
#include "services/exit_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "display/mode13h.h"
#include "platform/pc.h"

namespace {

// Box characters of code page 437.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4', kVertical = '\xB3', kLeftTee = '\xC3', kRightTee = '\xB4';
constexpr std::size_t kInside = 77;  // between the two box characters of a 79-character line

// A telephone number and a first name, each field filled exactly so the box stays closed.
constexpr std::string_view kQuarvelinContact = "06-1-555-0134 (Adam)";
constexpr std::string_view kStraxContact = "06-1-555-0178 (Bence)";
constexpr std::string_view kPeLkContact = "06-1-555-0192 (Ida)";
static_assert(kQuarvelinContact.size() == 20 && kStraxContact.size() == 21 && kPeLkContact.size() == 19);

std::string Rule(char left, char right) { return left + std::string(kInside, kHorizontal) + right; }

// Text inside the vertical bars, after `indent` spaces, filled with spaces to the right bar.
std::string Row(std::size_t indent, std::string_view text) {
  std::string inside = std::string(indent, ' ') + std::string(text);
  inside.resize(kInside, ' ');
  return kVertical + inside + kVertical;
}

// A member's handle left-aligned in 10 characters from the 21st character, a colon, the contact.
std::string Member(std::string_view handle, std::string_view contact) {
  std::string field(handle);
  field.resize(10, ' ');
  return Row(19, field + ": " + std::string(contact));
}

std::array<std::string, 10> ExitScreenLines() {
  return {
      Rule(kTopLeft, kTopRight),
      Row(1, "VELDRAN CREW - NEON LAGOON"),
      Rule(kLeftTee, kRightTee),
      Row(3, "CONTACT WITH US:"),
      Member("Quarvelin", kQuarvelinContact),
      Member("Strax", kStraxContact),
      Member("PeLk", kPeLkContact),
      Rule(kLeftTee, kRightTee),
      Row(1, "We will meet somewhere some day..."),
      Rule(kBottomLeft, kBottomRight),
  };
}

}  // namespace

void ExitDemo() {
  FadeToBlack();
  // 80x25 colour text: the BIOS clears the screen and puts the cursor top-left.
  pc::Regs r;
  r.ax = 0x0003;
  pc::Intr10(r);
  // 79 characters a line: none wraps, the box fills rows 1 to 10 and the cursor ends on row 11.
  for (const std::string& line : ExitScreenLines()) pc::DOS().WriteLn(line);
  UnlockKeyboard();
  pc::DOS().Halt(0);
}

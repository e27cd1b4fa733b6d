// ExitDemo: the ten lines of the contact box byte for byte, the cursor, the keyboard, exit 0.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "display/mode13h.h"
#include "display/vesa.h"
#include "platform/pc.h"
#include "services/exit_screen.h"
#include "services/tests/show_test_util.h"

namespace {

using namespace showtest;

std::string Times(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }
std::string Spaces(int n) { return Times(n, ' '); }
const std::string kBar = "\xB3";

// A contact field: a telephone number (digits, spaces, '/' and '-', a digit at each end), then a
// first name in parentheses. (Checked by hand: std::regex trips GCC 12's maybe-uninitialized
// warning in the sanitizer build.)
bool IsPhoneAndName(const std::string& text) {
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos || open < 2 || text.back() != ')') return false;
  const std::string phone = text.substr(0, open), name = text.substr(open + 2, text.size() - open - 3);
  if (!std::isdigit(static_cast<unsigned char>(phone.front())) || !std::isdigit(static_cast<unsigned char>(phone.back())))
    return false;
  for (char c : phone)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ' && c != '/' && c != '-') return false;
  if (name.size() < 2 || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (!std::islower(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

void ExpectContact(const std::string& text, std::size_t length) {
  EXPECT_EQ(text.size(), length);
  EXPECT_TRUE(IsPhoneAndName(text)) << text;
}

// The box as the rows 1..10 of the text buffer must hold it; contacts and the title row are
// taken from the screen after their form is checked.
void ExpectExitScreen() {
  const std::string rule = Times(77, '\xC4');
  EXPECT_EQ(TextRow(0), Padded("\xDA" + rule + "\xBF"));
  const std::string title = TextRow(1);
  EXPECT_EQ(title.substr(0, 1), kBar);
  EXPECT_EQ(title.substr(78, 2), kBar + " ");
  EXPECT_EQ(TextRow(2), Padded("\xC3" + rule + "\xB4"));
  EXPECT_EQ(TextRow(3), Padded(kBar + Spaces(3) + "CONTACT WITH US:" + Spaces(58) + kBar));
  const struct {
    int row;
    const char* handle;
    int pad;
    std::size_t length;
    int tail;
  } members[] = {{4, "Quarvelin", 1, 20, 26}, {5, "Strax", 5, 21, 25}, {6, "PeLk", 6, 19, 27}};
  for (const auto& m : members) {
    SCOPED_TRACE(m.handle);
    const std::string row = TextRow(m.row);
    const std::string contact = row.substr(32, m.length);
    ExpectContact(contact, m.length);
    EXPECT_EQ(row, Padded(kBar + Spaces(19) + m.handle + Spaces(m.pad) + ": " + contact + Spaces(m.tail) + kBar));
  }
  EXPECT_EQ(TextRow(7), Padded("\xC3" + rule + "\xB4"));
  EXPECT_EQ(TextRow(8), Padded(kBar + " We will meet somewhere some day..." + Spaces(42) + kBar));
  EXPECT_EQ(TextRow(9), Padded("\xC0" + rule + "\xD9"));
  for (int r = 10; r < 25; ++r) EXPECT_EQ(TextRow(r), Padded("")) << r;
  // Every character of the box in the default attribute, light grey on black.
  for (int i = 0; i < 10 * 80; ++i) EXPECT_EQ(pc::M().PeekLinear(0xB8000 + 2 * i + 1), 0x07) << i;
  EXPECT_EQ(CursorRow(), 10);
  EXPECT_EQ(CursorCol(), 0);
}

int CallExitDemo() {
  try {
    ExitDemo();
  } catch (const pc::ProgramEnd& e) {
    return e.code;
  }
  return -1;
}

TEST(ExitDemo, FromLockedGraphicsLeavesTheBoxAndUnmasksTheKeyboard) {
  Power();
  SetMode13h();
  for (int i = 0; i < 256; ++i) SetColour(static_cast<std::uint8_t>(i), 63, 40, static_cast<std::uint8_t>(i & 63));
  FillBox(0, 0, 319, 199, 200, ScreenSeg);
  LockKeyboard();
  ASSERT_TRUE(pc::M().Irq1Masked());
  CaptureObserver obs;
  pc::M().AddObserver(&obs);
  EXPECT_EQ(CallExitDemo(), 0);
  pc::M().RemoveObserver(&obs);
  ExpectExitScreen();
  EXPECT_FALSE(pc::M().Irq1Masked());
  // The fade took the graphics palette to black before the mode set.
  EXPECT_GT(pc::M().Now(), 60 * (pc::kPicosPerSecond / 70));
  // The terminal mirror gets the same lines, each with its line end.
  EXPECT_EQ(obs.console.size(), 10u * (79 + 2));
  // The keyboard works again: a key typed now reaches the queue.
  pc::M().TypeKey(Key('x'));
  EXPECT_EQ(pc::M().QueuedKeys(), 1u);
}

TEST(ExitDemo, FromVesaModeWithTheKeyboardNeverLocked) {
  Power();
  EnterVesaMode();
  EXPECT_EQ(CallExitDemo(), 0);
  ExpectExitScreen();
  EXPECT_FALSE(pc::M().Irq1Masked());
}

TEST(ExitDemo, TracesTheEnd) {
  Power();
  SetMode13h();
  CaptureTracer tracer;
  pc::M().SetTracer(&tracer, static_cast<std::uint32_t>(pc::TraceKind::Exit) |
                                 static_cast<std::uint32_t>(pc::TraceKind::Mode));
  EXPECT_EQ(CallExitDemo(), 0);
  pc::M().SetTracer(nullptr, 0);
  ASSERT_FALSE(tracer.lines.empty());
  EXPECT_EQ(tracer.lines.back().event, "exit");
  EXPECT_EQ(tracer.lines.back().fields, "0");
}

}  // namespace

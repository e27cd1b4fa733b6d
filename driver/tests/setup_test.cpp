// The setup screen S0: the two questions and their key rules, the display report, the VESA and
// memory refusals, and the text left on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/setup.h"
#include "platform/pc.h"
#include "services/tests/show_test_util.h"
#include "state/demo_state.h"

namespace {

using namespace showtest;

struct SetupRun {
  bool ended = false;  // the program ended (a refusal)
  int code = -1;
  CaptureObserver obs;
};

// Start-up and S0 on a fresh machine with these keys waiting; returns how it ended.
void RunSetup(const pc::Config& c, const std::vector<pc::KeyCode>& keys, SetupRun* run) {
  Power(c);
  pc::M().AddObserver(&run->obs);
  TypeKeys(keys);
  StartUp();
  try {
    SetupScreen();
  } catch (const pc::ProgramEnd& e) {
    run->ended = true;
    run->code = e.code;
  }
  pc::M().RemoveObserver(&run->obs);
}

struct KeyCase {
  const char* name;
  std::vector<pc::KeyCode> keys;
  int speedClass;
  int monitorKind;
  char lastKey;
};

TEST(SetupScreen, KeySequencesGiveSpeedClassMonitorKindAndLastKey) {
  const std::vector<KeyCase> cases = {
      {"slow colour", {Key('1'), Key('1')}, 1, 1, '1'},
      {"medium mono", {Key('2'), Key('2')}, 2, 0, '2'},
      {"fast colour", {Key('3'), Key('1')}, 3, 1, '1'},
      {"wrong speed keys ignored",
       {Key('4'), Key('0'), Key('a'), Key('Q'), Esc(), Key(' '), Key('2'), Key('1')}, 2, 1, '1'},
      {"first good speed key taken", {Key('3'), Key('1'), Key('2')}, 3, 1, '1'},
      {"wrong monitor keys ignored",
       {Key('1'), Key('3'), Key('9'), Key('0'), Key('x'), Key('-'), Key('+'), Key(' '), Esc(), Key('2')}, 1, 0,
       '2'},
      // Alt-N is (0, 31h): the 0 is ignored, the scan code reads as '1'; Alt-M is (0, 32h).
      {"Alt combination as digit", {NoChar(0x31), NoChar(0x32)}, 1, 0, '2'},
      {"scan code 33h as 3, then Alt-N as 1", {NoChar(0x33), NoChar(0x31)}, 3, 1, '1'},
      {"function and cursor keys ignored", {NoChar(0x3B), NoChar(0x48), Key('2'), NoChar(0x50), Key('1')}, 2, 1,
       '1'},
  };
  for (const KeyCase& k : cases) {
    SCOPED_TRACE(k.name);
    SetupRun run;
    RunSetup(InstantConfig(), k.keys, &run);
    ASSERT_FALSE(run.ended);
    EXPECT_EQ(Demo().SpeedClass, k.speedClass);
    EXPECT_EQ(Demo().MonitorKind, k.monitorKind);
    EXPECT_EQ(Demo().LastKey, k.lastKey);
    EXPECT_EQ(Demo().AnswerText.View(), std::string(1, k.lastKey));
    EXPECT_EQ(Demo().ScratchByte, k.lastKey - '0');  // the numeric monitor answer
    // Nothing is echoed: both prompts end where they were written.
    EXPECT_EQ(TextRow(6), Padded("Choose:"));
    EXPECT_EQ(TextRow(13), Padded("Choose:"));
  }
}

TEST(SetupScreen, KeysAfterTheAnswersStayWaiting) {
  // The "first good speed key" case above left the third key unread.
  SetupRun run;
  RunSetup(InstantConfig(), {Key('3'), Key('1'), Key('2')}, &run);
  EXPECT_EQ(pc::M().QueuedKeys() + pc::M().PendingKeys(), 1u);
  EXPECT_EQ(Demo().MonitorKind, 1);
}

TEST(SetupScreen, PassingSetupLeavesItsTextAndMarksTheSpeedClass) {
  SetupRun run;
  RunSetup(InstantConfig(), {Key('2'), Key('1')}, &run);
  ASSERT_FALSE(run.ended);
  const std::vector<std::string> screen = {
      "VELDRAN CREW - NEON LAGOON - Setup",
      "",
      "Your Computer Speed:",
      "1. Slow   (386 DX 40)",
      "2. Medium (486 DLC/DX 40)",
      "3. Fast   (486 DX2 66 or better)",
      "Choose:",
      "",
      "Monitor : VGA - Color",
      "",
      "Your monitor:",
      "1. Color",
      "2. Mono",
      "Choose:",
  };
  for (int r = 0; r < 25; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(TextRow(r), Padded(r < static_cast<int>(screen.size()) ? screen[r] : ""));
  }
  EXPECT_EQ(CursorRow(), 13);
  EXPECT_EQ(CursorCol(), 7);
  EXPECT_TRUE(Demo().VesaPresent);
  EXPECT_EQ(Demo().VideoMemoryKB, 1024);
  ASSERT_EQ(run.obs.markers.size(), 1u);
  EXPECT_EQ(run.obs.markers[0].second, "speed 2");
}

struct DisplayCase {
  int code;
  const char* line;
  bool warning;
};

TEST(SetupScreen, DisplayLineForEveryDisplayCode) {
  const std::vector<DisplayCase> cases = {
      {0x00, "Unknown", true},        {0x01, "Monochrom display", true}, {0x02, "CGA - Color", true},
      {0x03, "Unknown", true},        {0x04, "EGA - Color", true},       {0x05, "EGA - Mono", true},
      {0x06, "PGA - Color", true},    {0x07, "VGA - Mono", false},       {0x08, "VGA - Color", false},
      {0x09, "Unknown", true},        {0x0A, "MCGA - Digital Color", true},
      {0x0B, "MCGA - Mono", true},    {0x0C, "MCGA - Color", true},      {0x0D, "Unknown", true},
      {0x80, "Unknown", true},        {0xFF, "Unknown", true},
  };
  for (const DisplayCase& d : cases) {
    SCOPED_TRACE(d.code);
    pc::Config c = InstantConfig();
    c.displayCode = static_cast<std::uint8_t>(d.code);
    SetupRun run;
    RunSetup(c, {Key('1'), Key('2')}, &run);
    ASSERT_FALSE(run.ended);  // the report never stops the program
    EXPECT_EQ(TextRow(8), Padded(std::string("Monitor : ") + d.line));
    const int next = d.warning ? 10 : 9;
    if (d.warning) {
      EXPECT_EQ(TextRow(9), Padded("System reqired VGA! Sorry..."));
    }
    EXPECT_EQ(TextRow(next), Padded(""));
    EXPECT_EQ(TextRow(next + 1), Padded("Your monitor:"));
    EXPECT_EQ(TextRow(next + 4), Padded("Choose:"));
    EXPECT_EQ(Demo().MonitorKind, 0);
  }
}

TEST(SetupScreen, BiosWithoutDisplayCombinationReportsUnknown) {
  pc::Config c = InstantConfig();
  c.displayCombinationSupported = false;
  SetupRun run;
  RunSetup(c, {Key('1'), Key('1')}, &run);
  ASSERT_FALSE(run.ended);
  EXPECT_EQ(TextRow(8), Padded("Monitor : Unknown"));
  EXPECT_EQ(TextRow(9), Padded("System reqired VGA! Sorry..."));
}

struct VesaCase {
  const char* name;
  bool present;
  std::uint32_t memoryKB;
  std::string signature;
  const char* refusal;  // nullptr: passes
  std::uint16_t videoMemoryKB;
};

TEST(SetupScreen, VesaAndVideoMemoryChecks) {
  const char* noVesa = "Nincs VESA driver bet\x94ltve!";
  const char* noMemory = "A VGA k\xA0rty\xA0n nincs el\x82g mem\xA2ria! (512Kb)";
  const std::vector<VesaCase> cases = {
      {"no VESA BIOS", false, 1024, "VESA", noVesa, 0},
      {"wrong signature", true, 1024, "vesa", noVesa, 0},
      {"7 blocks", true, 448, "VESA", noMemory, 448},
      {"8 blocks", true, 512, "VESA", nullptr, 512},
      // 64 MB is 65536 KB: the KB count wraps to 0 in 16 bits, the blocks still pass.
      {"1024 blocks", true, 65536, "VESA", nullptr, 0},
  };
  for (const VesaCase& v : cases) {
    SCOPED_TRACE(v.name);
    pc::Config c = InstantConfig();
    c.vesaPresent = v.present;
    c.vesaMemoryKB = v.memoryKB;
    c.vbeSignature = v.signature;
    SetupRun run;
    RunSetup(c, {Key('3'), Key('1')}, &run);
    EXPECT_EQ(Demo().VideoMemoryKB, v.videoMemoryKB);
    if (!v.refusal) {
      EXPECT_FALSE(run.ended);
      EXPECT_TRUE(Demo().VesaPresent);
      ASSERT_EQ(run.obs.markers.size(), 1u);
      EXPECT_EQ(run.obs.markers[0].second, "speed 3");
      continue;
    }
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.obs.markers.empty());  // no speed class: the show does not start
    // The prompt line ends, the message, an empty line; the rest of the setup stays above.
    EXPECT_EQ(TextRow(12), Padded("2. Mono"));
    EXPECT_EQ(TextRow(13), Padded("Choose:"));
    EXPECT_EQ(TextRow(14), Padded(v.refusal));
    EXPECT_EQ(TextRow(15), Padded(""));
    EXPECT_EQ(CursorRow(), 16);
    EXPECT_EQ(CursorCol(), 0);
    // The console stream carries the same code page 437 bytes.
    const std::string tail = std::string("Choose:\r\n") + v.refusal + "\r\n\r\n";
    ASSERT_GE(run.obs.console.size(), tail.size());
    EXPECT_EQ(run.obs.console.substr(run.obs.console.size() - tail.size()), tail);
  }
}

TEST(StartUp, ZeroesStateSeedsFromTheTimeOfDayAndClearsTheScreen) {
  pc::Config c = InstantConfig();
  c.timeOfDaySeconds = 13 * 3600 + 5 * 60 + 7;
  Power(c);
  pc::DOS().Write("left over from DOS");
  Demo().SpeedClass = 3;
  Demo().WaveTable[255] = -1;
  pc::DOS().SetRandSeed(12345);
  StartUp();
  EXPECT_EQ(Demo().SpeedClass, 0);
  EXPECT_EQ(Demo().WaveTable[255], 0);
  EXPECT_EQ((pc::DOS().RandSeed() >> 16), (13u << 8) | 5u);  // hours and minutes of the clock
  EXPECT_EQ(TextRow(0), Padded(""));
  EXPECT_EQ(CursorRow(), 0);
  EXPECT_EQ(CursorCol(), 0);

  // Another time of day gives another seed.
  const std::uint32_t first = pc::DOS().RandSeed();
  c.timeOfDaySeconds += 61;
  Power(c);
  StartUp();
  EXPECT_NE(pc::DOS().RandSeed(), first);
}

}  // namespace

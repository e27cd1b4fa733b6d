// The keyboard: keys reach the BIOS queue through IRQ 1 at their virtual time, the PIC mask
// shuts them out, and DOS reads keys without a character as 0 and then the scan code.
#include "platform/keycodes.h"
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::InstantConfig;
using pctest::kMs;

// Follows a key from TypeKey, which presses it at once, or ScheduleKey, which sets a time, past
// the IRQ 1 mask into the queue and out through KeyPressed and ReadKey. The fixture's tests share
// the machine behind pc::M(), powered on afresh for each, and its clock moves on in Wait, in port
// polling and in a ReadKey that has to wait. QueuedKeys counts the keys that have arrived,
// PendingKeys those still to come due. The key name tables are checked without a machine.
const pc::KeyCode kA{'a', 0x1E}, kB{'b', 0x30}, kEsc{0x1B, 0x01}, kF1{0, 0x3B}, kUp{0, 0x48};

// Port 0x21 holds one mask bit per IRQ line, so the value is read back and only bit 1 set; writing
// a bare 0x02 would unmask the other lines.
void Mask() { pc::Out8(0x21, static_cast<std::uint8_t>(pc::In8(0x21) | 0x02)); }
void Unmask() { pc::Out8(0x21, static_cast<std::uint8_t>(pc::In8(0x21) & 0xFD)); }

class KeyboardTest : public ::testing::Test {
 protected:
  // Drops keys, mask and clock left by the test before, so the tests can run in any order.
  void SetUp() override { pc::PowerOn(InstantConfig()); }
  pc::Dos& dos() { return pc::DOS(); }
};

TEST_F(KeyboardTest, TypedKeysAreReadInOrderWithoutEcho) {
  pc::M().TypeKey(kA);
  pc::M().TypeKey(kB);
  EXPECT_TRUE(dos().KeyPressed());
  EXPECT_TRUE(dos().KeyPressed()) << "the test consumes nothing";
  EXPECT_EQ(dos().ReadKey(), 'a');
  EXPECT_EQ(dos().ReadKey(), 'b');
  EXPECT_FALSE(dos().KeyPressed());
  // Segment 0xB800 offset 0 is the character of the top left text cell, where an echoed 'a' would
  // have landed.
  EXPECT_EQ(pc::Peek(0xB800, 0), ' ') << "no echo";
}

TEST_F(KeyboardTest, KeysWithoutACharacterReadAsZeroThenTheScanCode) {
  pc::M().TypeKey(kF1);
  pc::M().TypeKey(kUp);
  pc::M().TypeKey(kA);
  EXPECT_EQ(dos().ReadKey(), 0);
  EXPECT_TRUE(dos().KeyPressed()) << "the scan code is still to come";
  EXPECT_EQ(dos().ReadKey(), 0x3B);
  EXPECT_EQ(dos().ReadKey(), 0);
  EXPECT_EQ(dos().ReadKey(), 0x48);
  EXPECT_EQ(dos().ReadKey(), 'a');
  EXPECT_FALSE(dos().KeyPressed());
}

TEST_F(KeyboardTest, KeysQueuedBeforeTheMaskStayReadableAndKeysDuringItAreLost) {
  pc::M().TypeKey(kA);
  pc::M().TypeKey(kEsc);
  Mask();
  EXPECT_TRUE(pc::M().Irq1Masked());
  pc::M().TypeKey(kB);  // typed while IRQ 1 is masked
  // Comes due 10 ms into the 20 ms wait, so a masked IRQ loses scheduled keys as well as typed
  // ones.
  pc::M().ScheduleKey(pc::M().Now() + 10 * kMs, kF1);
  pc::M().Wait(20 * kMs);
  EXPECT_EQ(pc::M().QueuedKeys(), 2u);
  EXPECT_EQ(dos().ReadKey(), 'a');
  EXPECT_EQ(dos().ReadKey(), 0x1B);
  EXPECT_FALSE(dos().KeyPressed());
  // Unmasking brings back nothing that was lost, and keys flow again.
  Unmask();
  EXPECT_FALSE(dos().KeyPressed());
  pc::M().TypeKey(kB);
  EXPECT_EQ(dos().ReadKey(), 'b');
}

TEST_F(KeyboardTest, MaskingTouchesOnlyBit1) {
  const std::uint8_t before = pc::In8(0x21);
  Mask();
  EXPECT_EQ(pc::In8(0x21), before | 0x02);
  Unmask();
  EXPECT_EQ(pc::In8(0x21), before & 0xFD);
  EXPECT_FALSE(pc::M().Irq1Masked());
}

TEST_F(KeyboardTest, ScheduledKeysReachTheQueueAtTheirVirtualTime) {
  const pc::Picos t0 = pc::M().Now();
  pc::M().ScheduleKey(t0 + 300 * kMs, kB);
  pc::M().ScheduleKey(t0 + 100 * kMs, kA);  // scheduled out of order
  // Stops 1 ms short of the first key; the next waits end at 101 ms and 301 ms, each just past a
  // key's time.
  pc::M().Wait(99 * kMs);
  EXPECT_FALSE(dos().KeyPressed());
  EXPECT_EQ(pc::M().PendingKeys(), 2u);
  pc::M().Wait(2 * kMs);
  EXPECT_TRUE(dos().KeyPressed());
  EXPECT_EQ(pc::M().QueuedKeys(), 1u);
  pc::M().Wait(200 * kMs);
  EXPECT_EQ(pc::M().QueuedKeys(), 2u);
  EXPECT_EQ(dos().ReadKey(), 'a');
  EXPECT_EQ(dos().ReadKey(), 'b');
}

TEST_F(KeyboardTest, ReadKeyWaitsForTheNextScheduledKey) {
  const pc::Picos t0 = pc::M().Now();
  pc::M().ScheduleKey(t0 + 1500 * kMs, kEsc);
  // Nothing is queued yet, so the read itself has to run the clock forward to the key, and may
  // overshoot by less than 1 ms.
  EXPECT_EQ(dos().ReadKey(), 0x1B);
  EXPECT_GE(pc::M().Now(), t0 + 1500 * kMs);
  EXPECT_LT(pc::M().Now(), t0 + 1501 * kMs);
}

TEST_F(KeyboardTest, ReadKeySkipsKeysLostToTheMaskAndGivesUpWhenNoneWillCome) {
  pc::M().ScheduleKey(pc::M().Now() + 10 * kMs, kA);
  pc::M().ScheduleKey(pc::M().Now() + 50 * kMs, kB);
  Mask();
  // The key at 10 ms falls inside the masked 20 ms and is lost, while the one at 50 ms arrives
  // after unmasking.
  pc::M().Wait(20 * kMs);
  Unmask();
  EXPECT_EQ(dos().ReadKey(), 'b');
  // Nothing is queued or scheduled any more, so waiting on could never end.
  EXPECT_THROW(dos().ReadKey(), pc::KeysExhausted);
  // With a person at the keyboard the wait goes on instead; here a key comes 3 s later.
  pc::Config live = InstantConfig();
  live.liveKeyboard = true;
  pc::PowerOn(live);
  pc::M().Wait(100 * kMs);
  struct TypeLater : pc::Observer {
    int frames = 0;
    void OnFrame(const pc::Frame&) override {
      // At about 70 frames a second, frame 210 comes after 3 s. The key is typed from inside the
      // blocked read, which returns before another frame is counted.
      if (++frames == 210) pc::M().TypeKey(kA);
    }
  } later;
  pc::M().AddObserver(&later);
  EXPECT_EQ(pc::DOS().ReadKey(), 'a');
  EXPECT_EQ(later.frames, 210);
  // The machine was given a pointer to a local, so it has to be taken back before the test
  // returns.
  pc::M().RemoveObserver(&later);
}

TEST_F(KeyboardTest, QueueHoldsSixteenKeysAndDropsTheRest) {
  // Types 'a' to 't'; the first 16, 'a' to 'p', stay and the later four are dropped, so old keys
  // are not overwritten.
  for (int i = 0; i < 20; ++i) pc::M().TypeKey(*pc::KeyForChar(static_cast<unsigned char>('a' + i)));
  EXPECT_EQ(pc::M().QueuedKeys(), pc::kKeyQueueSize);
  for (std::size_t i = 0; i < pc::kKeyQueueSize; ++i) EXPECT_EQ(dos().ReadKey(), static_cast<char>('a' + i));
  EXPECT_FALSE(dos().KeyPressed());
  // Room again once read.
  pc::M().TypeKey(kA);
  EXPECT_EQ(dos().ReadKey(), 'a');
}

TEST_F(KeyboardTest, ScheduledKeysOverflowTheQueueTooWhenNobodyReads) {
  for (int i = 0; i < 18; ++i) pc::M().ScheduleKey(pc::M().Now() + (i + 1) * kMs, kA);
  pc::M().Wait(50 * kMs);
  EXPECT_EQ(pc::M().QueuedKeys(), pc::kKeyQueueSize);
  // Keys that found the queue full have left the schedule too; they are not tried again.
  EXPECT_EQ(pc::M().PendingKeys(), 0u);
}

TEST_F(KeyboardTest, KeysArriveDuringPortPollingLoops) {
  // A program that only polls the retrace bit still sees its keys arrive.
  pctest::SetMode(0x0013);
  pc::M().ScheduleKey(pc::M().Now() + 50 * kMs, kEsc);
  int frames = 0;
  while (!dos().KeyPressed()) {
    pctest::WaitRetraceStart();
    ++frames;
  }
  // 50 ms is about 3.5 frames of 14.3 ms, and the bounds leave room for where in a frame the loop
  // starts.
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, 5);
  EXPECT_EQ(dos().ReadKey(), 0x1B);
}

// The key names scripts, the window and the terminal use.
TEST(KeyCodes, CharactersAndNamedKeys) {
  const struct {
    const char* name;
    pc::KeyCode key;
  } named[] = {{"Esc", {0x1B, 0x01}},   {"enter", {0x0D, 0x1C}}, {"Space", {0x20, 0x39}}, {"F1", {0, 0x3B}},
               {"f10", {0, 0x44}},      {"F11", {0, 0x85}},      {"F12", {0, 0x86}},      {"Up", {0, 0x48}},
               {"PgDn", {0, 0x51}},     {"Alt-X", {0, 0x2D}},    {"backspace", {0x08, 0x0E}}};
  for (const auto& n : named) {
    const auto k = pc::NamedKey(n.name);
    // Stops here on an unknown name, since the next line dereferences the result.
    ASSERT_TRUE(k.has_value()) << n.name;
    EXPECT_EQ(*k, n.key) << n.name;
  }
  for (const char* bad : {"F0", "F13", "Alt-1", "Escape2", "", "f"}) EXPECT_FALSE(pc::NamedKey(bad).has_value()) << bad;
  EXPECT_EQ(*pc::KeyForChar('1'), (pc::KeyCode{'1', 0x02}));
  // Shifted characters share the scan code of their key: '1' and '!' are both 0x02 and differ only
  // in the character.
  EXPECT_EQ(*pc::KeyForChar('!'), (pc::KeyCode{'!', 0x02}));
  EXPECT_EQ(*pc::KeyForChar('Q'), (pc::KeyCode{'Q', 0x10}));
  EXPECT_EQ(*pc::KeyForChar('\r'), (pc::KeyCode{0x0D, 0x1C}));
  EXPECT_FALSE(pc::KeyForChar(0x80).has_value());
}

// What a host sees at its frames while the program waits in a key read: waiting until the key
// is in the queue, and never while the program only polls.
TEST_F(KeyboardTest, AReadThatFindsNoKeyIsAWaitForOne) {
  struct Watch : pc::Observer {
    std::vector<bool> waiting;
    void OnFrame(const pc::Frame&) override { waiting.push_back(pc::M().WaitingForKey()); }
  } watch;
  pc::M().AddObserver(&watch);
  EXPECT_FALSE(pc::M().WaitingForKey());
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(dos().KeyPressed());
    // Ten waits of 10 ms span several frames, so the check of the polled samples has some to look
    // at.
    pc::M().Wait(10 * kMs);
  }
  EXPECT_FALSE(watch.waiting.empty());
  for (bool w : watch.waiting) EXPECT_FALSE(w) << "polls are not waits";
  watch.waiting.clear();
  pc::M().ScheduleKey(pc::M().Now() + 100 * kMs, kA);
  EXPECT_EQ(dos().ReadKey(), 'a');
  // 100 ms holds about seven frames; asking for five leaves slack.
  ASSERT_GE(watch.waiting.size(), 5u);
  for (bool w : watch.waiting) EXPECT_TRUE(w);
  EXPECT_FALSE(pc::M().WaitingForKey());
  pc::M().TypeKey(kB);
  // Cleared after the key is typed, so a sample found later can only come from a frame during the
  // read.
  watch.waiting.clear();
  EXPECT_EQ(dos().ReadKey(), 'b');
  EXPECT_TRUE(watch.waiting.empty()) << "a key already queued is read at once";
  pc::M().RemoveObserver(&watch);
}

}  // namespace

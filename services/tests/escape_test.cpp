// The escape poll, the hold loop and the keyboard lock: one key per poll, LastKey kept between
// polls, the buffers released on the way out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "services/hold_loop.h"
#include "services/pages.h"
#include "services/tests/show_test_util.h"
#include "state/demo_state.h"

namespace {

using namespace showtest;

// Runs f; returns the exit code if the program ended, -1 if f returned.
template <typename F>
int Ends(F f) {
  try {
    f();
  } catch (const pc::ProgramEnd& e) {
    return e.code;
  }
  return -1;
}

std::multiset<std::uint32_t> HeapSizes() {
  std::multiset<std::uint32_t> s;
  for (const auto& [seg, b] : pc::DOS().Blocks()) s.insert(b.bytes);
  return s;
}

TEST(PollEscape, ConsumesOneWaitingKeyPerPollAndKeepsLastKey) {
  Power();
  TypeKeys({Key('a'), NoChar(0x3B), Key('b')});
  pc::M().Wait(10 * kMs);
  const std::vector<char> seen = {'a', 0, 0x3B, 'b', 'b', 'b'};  // F1 is 0, then its scan code
  for (char expected : seen) {
    EXPECT_EQ(Ends([] { PollEscape(kHoldNothing); }), -1);
    EXPECT_EQ(Demo().LastKey, expected);
  }
  EXPECT_EQ(pc::M().QueuedKeys(), 0u);
  // Escape as the last key read ends the show at the next poll, with no key waiting.
  Power();
  Demo().LastKey = kEscapeKey;
  EXPECT_EQ(Ends([] { PollEscape(kHoldNothing); }), 0);
  EXPECT_EQ(TextRow(8).substr(0, 36), "\xB3 We will meet somewhere some day...");
}

TEST(PollEscape, ReleasesExactlyTheHeldBuffers) {
  for (std::uint8_t held = 0; held < 8; ++held) {
    SCOPED_TRACE(static_cast<int>(held));
    Power();
    LoadBigFontA();
    AllocPage(Demo().PageA);
    AllocPage(Demo().PageB);
    std::multiset<std::uint32_t> left = {15872, 64000, 64000};
    if (held & kHoldBigFont) left.erase(left.find(15872));
    if (held & kHoldPageA) left.erase(left.find(64000));
    if (held & kHoldPageB) left.erase(left.find(64000));
    const std::uint16_t a = Demo().PageA.seg, b = Demo().PageB.seg;
    pc::M().TypeKey(Esc());
    EXPECT_EQ(Ends([held] { PollEscape(held); }), 0);
    EXPECT_EQ(HeapSizes(), left);
    EXPECT_EQ(pc::DOS().Blocks().count(a), (held & kHoldPageA) ? 0u : 1u);
    EXPECT_EQ(pc::DOS().Blocks().count(b), (held & kHoldPageB) ? 0u : 1u);
  }
}

TEST(HoldLoop, HoldCountPlusOnePassesOfTenMilliseconds) {
  for (std::uint16_t n : {0, 1, 100, 3000}) {
    SCOPED_TRACE(n);
    Power();
    Demo().HoldCount = n;
    const pc::Picos start = pc::M().Now();
    HoldLoop(true, kHoldNothing);
    const pc::Picos took = pc::M().Now() - start;
    EXPECT_GE(took, (n + 1u) * 10 * kMs);
    EXPECT_LT(took, (n + 1u) * 10 * kMs + 5 * kMs);
    EXPECT_EQ(Demo().LoopIndex, n);
  }
}

TEST(HoldLoop, WithoutPollsAWaitingEscapeStaysInTheQueue) {
  Power();
  pc::M().TypeKey(Esc());
  Demo().HoldCount = 20;
  HoldLoop(false, kHoldNothing);
  EXPECT_EQ(pc::M().QueuedKeys(), 1u);
  EXPECT_EQ(Demo().LastKey, 0);
}

// After the lock, a key typed before it is seen by the first poll; keys typed later never arrive.
TEST(HoldLoop, LockedKeyboardDeliversOnlyKeysTypedBeforeTheLock) {
  Power();
  pc::M().TypeKey(Key('q'));
  pc::M().Wait(kMs);
  LockKeyboard();
  pc::M().ScheduleKey(pc::M().Now() + 30 * kMs, Esc());
  Demo().HoldCount = 99;
  EXPECT_EQ(Ends([] { HoldLoop(true, kHoldNothing); }), -1);  // the show goes on
  EXPECT_EQ(Demo().LastKey, 'q');
  EXPECT_EQ(Demo().LoopIndex, 99);

  Power();
  TypeKeys({Key('q'), Esc()});
  pc::M().Wait(5 * kMs);
  LockKeyboard();
  Demo().HoldCount = 99;
  EXPECT_EQ(Ends([] { HoldLoop(true, kHoldNothing); }), 0);
  EXPECT_EQ(Demo().LoopIndex, 1);  // 'q' at the first pass, escape at the second
  EXPECT_FALSE(pc::M().Irq1Masked());
}

}  // namespace

// Escape in the title cards as the program plays them: acted on within one hold pass, after a
// fade-in has run to its end, one waiting key a pass, and other keys leave the show running.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "driver/sequence.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "services/tests/show_test_util.h"
#include "state/demo_state.h"

namespace {

using namespace showtest;

struct ShowRun {
  CaptureTracer tracer;
  CaptureObserver obs;
  int code = -1;
  bool stopped = false;
  pc::Picos sceneOneStart = 0;
  // Machine state when the first buffer was released on the way out.
  const TraceLine* release = nullptr;
  std::uint16_t loopIndexAtRelease = 0xFFFF;
  std::uint16_t holdCountAtRelease = 0;
  std::array<std::uint8_t, 3> entry254AtRelease{};
  std::string sceneAtRelease;
};

struct Stop {};

// Setup answers "1" (slow) and "1" (colour); at the start of S1, `atSceneOne` may schedule keys.
// The run stops at the first scene after S1 (or ends with the program).
void RunTitleCards(ShowRun* run, const std::function<void(pc::Picos)>& atSceneOne) {
  Power();
  pc::M().vga().SetRendering(false);
  pc::M().SetTracer(&run->tracer, static_cast<std::uint32_t>(pc::TraceKind::Key) |
                                      static_cast<std::uint32_t>(pc::TraceKind::Dos) |
                                      static_cast<std::uint32_t>(pc::TraceKind::Exit));
  run->tracer.hook = [run](const TraceLine& l) {
    if (l.event == "dos" && l.fields.rfind("free ", 0) == 0 && run->loopIndexAtRelease == 0xFFFF) {
      run->loopIndexAtRelease = Demo().LoopIndex;
      run->holdCountAtRelease = Demo().HoldCount;
      run->entry254AtRelease = pc::M().vga().dac().Entry(254);
      run->sceneAtRelease = pc::M().CurrentScene();
    }
  };
  run->obs.onMarker = [run, atSceneOne](pc::Picos t, const std::string& m) {
    if (m == "scene S1") {
      run->sceneOneStart = t;
      atSceneOne(t);
    } else if (m.rfind("scene S", 0) == 0 && m != "scene S0") {
      throw Stop{};
    }
  };
  pc::M().AddObserver(&run->obs);
  TypeKeys({Key('1'), Key('1')});
  try {
    run->code = RunProgram();
  } catch (const Stop&) {
    run->stopped = true;
  }
  pc::M().RemoveObserver(&run->obs);
  pc::M().SetTracer(nullptr, 0);
  run->release = run->tracer.Find("dos", "free ");
}

// Slow class: each fade-in step 20 ms (1.28 s), each hold 101 passes of 10 ms.
constexpr pc::Picos kFadeIn = 64 * 20 * kMs;

TEST(EscapeInTitleCards, DuringAHoldEndsTheShowWithinOnePass) {
  for (pc::Picos into : {kFadeIn + 300 * kMs, kFadeIn + 777 * kMs}) {
    SCOPED_TRACE(into / kMs);
    ShowRun run;
    RunTitleCards(&run, [into](pc::Picos t) { pc::M().ScheduleKey(t + into, Esc()); });
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(run.code, 0);
    // The key reaches the queue at its time (the trace stamps it when the wait it fell in ends).
    ASSERT_NE(run.tracer.Find("key", "011B queued"), nullptr);
    const pc::Picos pressed = run.sceneOneStart + into;
    ASSERT_NE(run.release, nullptr);
    EXPECT_EQ(run.release->fields.rfind("free 15872 ", 0), 0u);
    EXPECT_EQ(run.sceneAtRelease, "S1");
    EXPECT_GT(run.release->time, pressed);
    EXPECT_LE(run.release->time - pressed, 10 * kMs + kMs / 100);
    EXPECT_GT(run.loopIndexAtRelease, 0);
    EXPECT_LT(run.loopIndexAtRelease, run.holdCountAtRelease);
    EXPECT_EQ(run.holdCountAtRelease, 100);
    EXPECT_TRUE(pc::DOS().Blocks().empty());
    EXPECT_EQ(TextRow(3).substr(0, 20), "\xB3   CONTACT WITH US:");
  }
}

TEST(EscapeInTitleCards, DuringAFadeInIsActedOnAtTheFirstHoldPass) {
  ShowRun run;
  RunTitleCards(&run, [](pc::Picos t) { pc::M().ScheduleKey(t + 500 * kMs, Esc()); });
  EXPECT_EQ(run.code, 0);
  ASSERT_NE(run.release, nullptr);
  EXPECT_EQ(run.loopIndexAtRelease, 0);
  EXPECT_EQ(run.holdCountAtRelease, 100);
  // The fade-in ran to its end: the text colour is full blue.
  EXPECT_EQ(run.entry254AtRelease, (std::array<std::uint8_t, 3>{0, 0, 63}));
  EXPECT_GE(run.release->time - run.sceneOneStart, kFadeIn + 10 * kMs);
  EXPECT_TRUE(pc::DOS().Blocks().empty());
}

TEST(EscapeInTitleCards, WaitingKeysAreReadOnePerHoldPass) {
  ShowRun run;
  RunTitleCards(&run, [](pc::Picos t) {
    TypeKeys({Key('a'), NoChar(0x48), Key('b'), Esc()}, t + 400 * kMs);  // Up is 0, then 48h
  });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.loopIndexAtRelease, 4);
  EXPECT_EQ(Demo().LastKey, kEscapeKey);
}

TEST(EscapeInTitleCards, OtherKeysLeaveTheShowRunning) {
  ShowRun run;
  RunTitleCards(&run, [](pc::Picos t) {
    pc::M().ScheduleKey(t + kFadeIn + 200 * kMs, Key('x'));
    pc::M().ScheduleKey(t + 3 * kFadeIn, Key('y'));  // during a later fade: read by the next hold
  });
  // All five cards ran, each with its full hold; then the sequence went on.
  EXPECT_TRUE(run.stopped || run.code == 0);
  EXPECT_EQ(Demo().LastKey, 'y');
  EXPECT_EQ(run.release, nullptr);
  ASSERT_FALSE(run.obs.markers.empty());
  const pc::Picos took = pc::M().Now() - run.sceneOneStart;
  EXPECT_GE(took, 5 * (kFadeIn + 101 * 10 * kMs));
}

}  // namespace

// The scene sequence: start-up, setup, scenes S1..S17, exit; the escape poll and the buffers.
#pragma once

#include <cstdint>

// Buffers a scene holds, released by the escape poll before it calls ExitDemo.
enum HeldBuffers : std::uint8_t {
  kHoldNothing = 0,
  kHoldBigFont = 1,
  kHoldPageA = 2,
  kHoldPageB = 4,
};

inline constexpr char kEscapeKey = 27;

// One waiting key into LastKey; on escape release what the scene holds and end the show.
void PollEscape(std::uint8_t held);
// The hold loop: LoopIndex from 0 to HoldCount, 10 ms a pass, with or without polls.
void HoldLoop(bool poll, std::uint8_t held);
// Allocates a 64000-byte page into PageA/PageB; releases it.
void AllocPage(struct FarPtr& page);
void ReleasePage(struct FarPtr& page);
// The marker that starts scene n ("scene S<n>" in the trace).
void BeginScene(int n);
inline constexpr int kSceneCount = 17;
// Scene n (1..kSceneCount): its marker, then its procedures. RunDemo plays them in order after
// the setup; each expects what the scenes before it left (the heap, the mode, DemoState).
void PlayScene(int n);
// The one orderly way out: fade, text mode, the contact box, keyboard unmasked, exit code 0.
[[noreturn]] void ExitDemo();
// The whole program as DOS runs it: start-up, S0..S17, ExitDemo. Ends by pc::ProgramEnd.
[[noreturn]] void RunDemo();
// RunDemo as DOS ends it: the exit code of the program end, or after a run-time error its
// report (text mode, keyboard unmasked, what failed and where) and its number.
int RunProgram();

// The scene sequence and the program's entry: start-up, setup, scenes S1..S17 in order, exit.
#pragma once

// The marker that starts scene n ("scene S<n>" in the trace).
void BeginScene(int n);
inline constexpr int kSceneCount = 17;
// Scene n (1..kSceneCount): its marker, then its procedures. RunDemo plays them in order after
// the setup; each expects what the scenes before it left (the heap, the mode, DemoState).
void PlayScene(int n);
// The whole program as DOS runs it: start-up, S0..S17, ExitDemo. Ends by pc::ProgramEnd.
[[noreturn]] void RunDemo();
// RunDemo as DOS ends it: the exit code of the program end, or after a run-time error its
// report (text mode, keyboard unmasked, what failed and where) and its number.
int RunProgram();

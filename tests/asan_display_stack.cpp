// Sanitizer builds of the programs that open a window: the system's display stack (D-Bus, X11,
// SDL's video drivers, Mesa's JIT renderer) keeps process-wide allocations it never frees, some
// of them from code without unwind information, so leak reports there say nothing about ours.
// Address and undefined-behaviour checks stay on; the leak check runs in the other test programs.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

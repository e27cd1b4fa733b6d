// Start-up and the setup screen S0: the speed class, the monitor, the display adapter and the
// VESA check, in the text console before any graphics mode is set.
#pragma once

#include <cstdint>

// Run-time services up, DemoState zeroed, the random generator seeded, the text screen cleared.
void StartUp();
// The two questions and the checks. Returns with SpeedClass 1..3, MonitorKind 0..1, a VESA BIOS
// and at least 512 KB of video memory; otherwise ends the program with exit code 0.
void SetupScreen();
// The adapter that the display combination code names, as the setup reports it.
const char* DisplayName(std::uint8_t code);

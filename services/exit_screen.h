// ExitDemo, the one orderly way out of the show.
#pragma once

// Fade, text mode, the contact box, keyboard unmasked, exit code 0.
[[noreturn]] void ExitDemo();

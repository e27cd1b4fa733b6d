// Runs the DOS program on a freshly powered-on PC with the outputs the options ask for: the run
// loop every edition shares (pacing, keys, scene keys, unseen runs, frame hashes, key logs,
// traces), with the edition's screen and outputs.
#pragma once

#include <functional>

#include "host/common/options.h"
#include "host/common/outputs.h"
#include "host/common/screen.h"

namespace host {

// The program as DOS runs it: returns only by throwing pc::ProgramEnd or pc::RunError.
using Program = std::function<void()>;

// Returns the process exit code. The run is shown on `screen` when given (the page), else in the
// window the outputs open unless headless.
int Run(const Options& options, const Program& program, Outputs& outputs, Screen* screen = nullptr);

}  // namespace host

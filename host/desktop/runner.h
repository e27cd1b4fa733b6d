// Runs the DOS program on a freshly powered-on PC with the outputs the options ask for.
#pragma once

#include <functional>

#include "host/common/options.h"
#include "host/common/screen.h"

namespace host {

// The program as DOS runs it: returns only by throwing pc::ProgramEnd or pc::RunError.
using Program = std::function<void()>;

// Returns the process exit code. The run is shown on `screen` when given (the page), else in a
// window unless headless.
int Run(const Options& options, const Program& program, Screen* screen = nullptr);

}  // namespace host

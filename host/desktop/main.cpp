// neonlagoon: the show on the emulated PC, with a window, the terminal, PNG frames and a trace.
#include "driver/sequence.h"
#include "host/common/options.h"
#include "host/desktop/runner.h"

int main(int argc, char** argv) {
  host::Options options;
  if (const auto code = host::ParseCommandLine(argc, argv, &options)) return *code;
  return host::Run(options, [] { RunDemo(); });
}

// neonlagoon: the show on the emulated PC, with a window, the terminal, PNG frames and a trace.
#include <cstdio>
#include <string>

#include "driver/sequence.h"
#include "host/common/options.h"
#include "host/desktop/asset_file.h"
#include "host/desktop/runner.h"

int main(int argc, char** argv) {
  host::Options options;
  if (const auto code = host::ParseCommandLine(argc, argv, &options)) return *code;
  std::string error;
  if (!host::ChooseAssetFile(&options, &error)) {
    std::fprintf(stderr, "neonlagoon: %s\n", error.c_str());
    return 2;
  }
  return host::Run(options, [] { RunDemo(); });
}

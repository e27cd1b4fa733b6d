// The command line as a whole: the input is the arguments, each ended by a NUL byte.
#include <vector>

#include "fuzz/fuzz_util.h"
#include "host/common/options.h"

// Builds an argv from the input and has it parsed. Either the parser ends the program, with code 0
// or 2, or it fills in options whose ranges and combinations must hold.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"neonlagoon"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  // A last argument needs no NUL: "a", NUL, "b" gives two arguments. Two NULs in a row give an
  // empty one between them.
  if (!arg.empty()) args.push_back(arg);
  // The program's name counts too, so at most 63 arguments come from the input.
  if (args.size() > 64) return 0;
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not grow or change from here on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  host::Options o;
  const auto code = host::ParseCommandLine(static_cast<int>(args.size()), argv.data(), &o);
  if (code) {
    nlfuzz::Expect(*code == 0 || *code == 2, "the command line ended with " + std::to_string(*code));
    return 0;
  }
  // Accepted: what runs is consistent.
  nlfuzz::Expect(o.frameFirst <= o.frameLast, "--frame-range with A > B accepted");
  nlfuzz::Expect(o.machine.timeOfDaySeconds < 86400, "time of day past midnight");
  nlfuzz::Expect(o.machine.vesaMemoryKB >= 64 && o.machine.vesaMemoryKB <= 65536, "--vesa-memory out of range");
  nlfuzz::Expect(o.machine.vesaGranularityKB <= 64, "--vesa-granularity out of range");
  nlfuzz::Expect(o.keys.empty() || o.keysFile.empty(), "--keys with --keys-file accepted");
  nlfuzz::Expect(o.record.empty() || (o.headless && !o.realtime), "--record neither headless nor unpaced");
  nlfuzz::Expect((o.recordWidth == 1440 && o.recordHeight == 1080) || (o.recordWidth == 2880 && o.recordHeight == 2160),
                 "an unknown --record-size accepted");
  return 0;
}

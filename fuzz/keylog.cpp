// --keys-file: any bytes as a key log.
#include "fuzz/fuzz_util.h"
#include "host/common/key_log.h"
#include "platform/machine_profile.h"

// Parses the input as a key log. A refusal must name its line; an accepted log has its ranges and
// key order checked, then goes through a pc::Config and the log writer back to text, which is
// parsed again and compared field by field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::KeyLog log;
  std::string error;
  if (!host::ParseKeyLog(nlfuzz::Text(data, size), "k.log", &log, &error)) {
    nlfuzz::ExpectOneLine(error, "the key log reader");
    // rfind from position 0 can match only at the start, so this is a prefix test.
    nlfuzz::Expect(error.rfind("key log k.log, line ", 0) == 0, "key log message without its line: " + error);
    return 0;
  }
  // What was read is a PC the command line could ask for, and its keys in order.
  pc::MachineProfile p;
  // "auto" passes without a lookup; any other name must be a known profile.
  nlfuzz::Expect(log.machine == "auto" || pc::FindProfile(log.machine, &p), "unknown machine accepted: " + log.machine);
  nlfuzz::Expect(log.timeOfDaySeconds < 86400, "time of day past midnight");
  nlfuzz::Expect(log.vesaMemoryKB >= 64 && log.vesaMemoryKB <= 65536, "vesa-memory out of range");
  nlfuzz::Expect(log.vesaGranularityKB <= 64, "vesa-granularity out of range");
  // Equal times are allowed, and a log of no keys or one skips the loop.
  for (std::size_t i = 1; i < log.keys.size(); ++i)
    nlfuzz::Expect(log.keys[i].time >= log.keys[i - 1].time, "key log times go backwards");
  // Written out again and read back, it is the same log.
  pc::Config c;
  // The header is written from a Config, so each header field compared below has to be copied
  // here; one left out would be written with its default.
  c.timeOfDaySeconds = log.timeOfDaySeconds;
  c.machine = log.machine;
  c.vesaPresent = log.vesaPresent;
  c.vesaMemoryKB = log.vesaMemoryKB;
  c.vesaGranularityKB = log.vesaGranularityKB;
  c.displayCode = log.displayCode;
  std::string text = host::KeyLogHeader(c);
  for (const host::ScriptedKey& k : log.keys) text += host::KeyLogLine(k) + '\n';
  host::KeyLog again;
  nlfuzz::Expect(host::ParseKeyLog(text, "k.log", &again, &error), "a written key log does not read back: " + error);
  nlfuzz::Expect(again.keys.size() == log.keys.size() && again.timeOfDaySeconds == log.timeOfDaySeconds &&
                     again.machine == log.machine && again.vesaPresent == log.vesaPresent &&
                     again.vesaMemoryKB == log.vesaMemoryKB && again.vesaGranularityKB == log.vesaGranularityKB &&
                     again.displayCode == log.displayCode,
                 "a key log written and read back differs");
  // The key counts were found equal above, so one index serves both logs.
  for (std::size_t i = 0; i < log.keys.size(); ++i)
    nlfuzz::Expect(again.keys[i].time == log.keys[i].time && again.keys[i].key == log.keys[i].key,
                   "a key written and read back differs");
  return 0;
}

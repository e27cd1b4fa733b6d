// Key logs: what the emulated keyboard received in a run, so that the run can be replayed frame
// for frame (--record-keys writes one, --keys-file replays it).
//
// A text file, one item a line, lines ending in '\n':
//
//   neonlagoon-keys 1            format and version, always the first line
//   time-of-day 14:03:27         virtual time of day at power-on (seeds the random generator)
//   machine auto                 --machine: auto or a profile name
//   vesa yes                     the video BIOS has VESA (no: --no-vesa)
//   vesa-memory 1024             --vesa-memory, KB
//   vesa-granularity 64          --vesa-granularity, KB
//   display-code 08              --display-code, hex
//   1834250000000 011B           a key: virtual picoseconds from power-on, BIOS code scan:char in hex
//
// Keys come in the order the keyboard controller received them (times never decrease), every
// key that reached it, those lost to the masked keyboard interrupt or a full queue included.
// Blank lines and lines starting with '#' are ignored. The header lines come before the first key;
// only the first two are required, the others default to the command line's defaults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/keyscript.h"
#include "host/common/line_file.h"
#include "platform/config.h"

namespace host {

struct KeyLog {
  std::uint32_t timeOfDaySeconds = 0;
  std::string machine = "auto";
  bool vesaPresent = true;
  std::uint32_t vesaMemoryKB = 1024;
  std::uint16_t vesaGranularityKB = 64;
  std::uint8_t displayCode = 0x08;
  std::vector<ScriptedKey> keys;
};

// Parses a key log's text; on error returns false with one line naming the line and the fault.
// `name` is the file name used in the message.
bool ParseKeyLog(std::string_view text, const std::string& name, KeyLog* log, std::string* error);
bool ReadKeyLog(const std::string& path, KeyLog* log, std::string* error);

// The header lines for a machine's configuration, each ending in '\n'.
std::string KeyLogHeader(const pc::Config& config);
// One key's line, without the line end: "1834250000000 011B".
std::string KeyLogLine(const ScriptedKey& key);

// Writes a key log as the run goes: the header at once, then every key as it is added, flushed,
// so a run that is killed leaves a valid log of what had arrived. A failed write is reported and
// a regular file is removed: a log with holes would replay another run.
class KeyLogWriter {
 public:
  static std::unique_ptr<KeyLogWriter> Open(const std::string& path, const pc::Config& config,
                                            std::string* error);
  ~KeyLogWriter();
  KeyLogWriter(const KeyLogWriter&) = delete;
  KeyLogWriter& operator=(const KeyLogWriter&) = delete;

  bool Add(const ScriptedKey& key, std::string* error);
  // The run was restarted from power-on: the log becomes the header and these keys.
  bool Rewrite(const std::vector<ScriptedKey>& keys, std::string* error);
  bool Finish(std::string* error);

 private:
  KeyLogWriter(std::string header, std::unique_ptr<LineFile> file)
      : header_(std::move(header)), file_(std::move(file)) {}
  std::string header_;
  std::unique_ptr<LineFile> file_;
};

}  // namespace host

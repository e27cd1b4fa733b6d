// What the command line asks for: how the emulated PC is built and where its output goes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/keyscript.h"
#include "host/common/seek.h"
#include "platform/config.h"

namespace host {

struct Options {
  pc::Config machine;          // the emulated PC
  std::string assets;          // --assets FILE: the asset file to play
  bool machineFixed = false;   // --machine given: no switch at the setup's answer
  bool headless = false;
  bool terminal = false;       // --terminal: play in the terminal even where a display exists
  std::string terminalGraphics = "auto";  // --terminal-graphics: how pictures are drawn there
  bool realtime = false;       // a headless run paced to the wall clock
  std::string keys;            // --keys: a key script
  std::string keysFile;        // --keys-file: a key log to replay
  std::vector<ScriptedKey> replayKeys;  // the keys of that log (its settings are in `machine`)
  std::string recordKeys;      // --record-keys: where to write what the keyboard received
  std::string framesDir;       // --frames
  std::uint64_t frameFirst = 0, frameLast = UINT64_MAX;  // --frame-range A:B, both included
  std::string trace;           // --trace
  std::uint32_t traceKinds = 0;
  std::string tracePortsText;
  std::string record;          // --record FILE (.mkv or .mp4); implies headless, never paced
  int recordWidth = 1440, recordHeight = 1080;
  std::string frameHashes;     // --frame-hashes FILE
  std::string startAt;         // --start-at S<n> or a time, as given
  StartAt start;               // ... parsed
  bool timeOfDayGiven = false;
  bool personAtKeyboard = false;  // the page: somebody may type, after the script's keys too
};

// How pictures are drawn in the terminal (--terminal-graphics).
enum class TerminalGraphics { Auto, Kitty, Iterm, Sixels, Symbols, None };

// "auto", "kitty", "iterm", "sixels", "symbols", "none".
bool ParseTerminalGraphics(std::string_view text, TerminalGraphics* out);
const char* TerminalGraphicsName(TerminalGraphics g);

// --time-of-day: "HH:MM:SS" (each one or two digits) to seconds after midnight.
bool ParseTimeOfDay(std::string_view text, std::uint32_t* seconds);

// Parses argv; returns an exit code to leave with (0 after --help/--version, 2 on bad input),
// or nullopt to go on and run.
std::optional<int> ParseCommandLine(int argc, char** argv, Options* out);

// A link's parameters, each an option of the command line: keys= (--keys), time=
// (--time-of-day), machine= (--machine), start= (--start-at); others are the page's own and
// left alone. Appends the options and their values to *args. A bad value is refused in the
// link's words, with the values allowed: "start=S99: not a scene or a time; start= takes ...".
using LinkParameters = std::vector<std::pair<std::string, std::string>>;
bool LinkToCommandLine(const LinkParameters& link, std::vector<std::string>* args, std::string* error);

// The link to the same frames from the start of `scene` on: the keys the keyboard received
// before it (to the picosecond), the time of day, the machine and the scene (none for S0).
LinkParameters LinkTo(const Options& options, const std::vector<ScriptedKey>& keysBefore, int scene);

}  // namespace host

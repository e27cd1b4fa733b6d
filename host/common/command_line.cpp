/*
 * Turns the program's arguments into an Options record, and converts between that record and the
 * name=value parameters of a link. ParseCommandLine works in a fixed order: CLI11 fills fields of
 * Options and some locals, the locals are then converted and checked against each other, and last
 * of all the settings of a key log replace those of the machine. LinkToCommandLine tests each
 * known parameter with the parser behind the matching option and appends option and value as
 * arguments; LinkTo goes the other way, from a running show's settings to parameters. Errors come
 * back as one text or as exit code 2.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>

#include "host/common/key_log.h"
#include "host/common/keyscript.h"
#include "host/common/options.h"
#include "host/common/seek.h"
#include "platform/machine_profile.h"
#include "platform/printable.h"
#include "platform/trace.h"

#include "nl_version.h"

namespace host {

namespace {

// Read in both directions, from name to value and from value to name. The names are also spelled
// out in the option's help and in ParseCommandLine's message, so a new entry has to be added there
// too.
constexpr struct {
  TerminalGraphics g;
  const char* name;
} kGraphicsNames[] = {
    {TerminalGraphics::Auto, "auto"},     {TerminalGraphics::Kitty, "kitty"},
    {TerminalGraphics::Iterm, "iterm"},   {TerminalGraphics::Sixels, "sixels"},
    {TerminalGraphics::Symbols, "symbols"}, {TerminalGraphics::None, "none"},
};

}  // namespace

// The match is exact, so "Kitty" is refused. On failure *out keeps its old value.
bool ParseTerminalGraphics(std::string_view text, TerminalGraphics* out) {
  for (const auto& n : kGraphicsNames) {
    if (text == n.name) {
      *out = n.g;
      return true;
    }
  }
  return false;
}

const char* TerminalGraphicsName(TerminalGraphics g) {
  for (const auto& n : kGraphicsNames)
    if (n.g == g) return n.name;
  // Reached only for a value without a row in the table.
  return "?";
}

namespace {

// Up to `digits` decimal digits, nothing else.
bool Digits(std::string_view s, std::size_t digits, unsigned long long* out) {
  // The length limit also rules out overflow: the largest caller asks for 19 digits, and nineteen
  // nines are still below 2^64. Signs and spaces fail in the loop, and *out is written only on
  // success.
  if (s.empty() || s.size() > digits) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *out = v;
  return true;
}

// "A:B", two frame numbers.
bool ParseFrameRange(std::string_view s, std::uint64_t* a, std::uint64_t* b) {
  // Splits at the first colon. In "1:2:3" the second half is "2:3", which Digits refuses, and "5:"
  // fails because an empty half is no number. The order of the two numbers is left to the caller
  // to check.
  const std::size_t colon = s.find(':');
  unsigned long long x, y;
  if (colon == std::string_view::npos || !Digits(s.substr(0, colon), 19, &x) || !Digits(s.substr(colon + 1), 19, &y))
    return false;
  *a = x;
  *b = y;
  return true;
}

std::string FormatTimeOfDay(std::uint32_t s) {
  char buf[16];
  // 3725 gives "01:02:05". The hour wraps at 24, so the text keeps its eight characters, a form
  // that ParseTimeOfDay reads.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600 % 24, s / 60 % 60, s % 60);
  return buf;
}

std::uint32_t LocalTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

}  // namespace

bool ParseTimeOfDay(std::string_view s, std::uint32_t* seconds) {
  // Without a first colon c2 becomes npos as well, so the one test of c2 below covers both missing
  // colons.
  const std::size_t c1 = s.find(':'), c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  unsigned long long h, m, sec;
  // The range tests stand last because h, m and sec have no value until their Digits calls
  // succeed. One digit per field is enough: "9:05:07" gives 9 * 3600 + 5 * 60 + 7 = 32707. A third
  // colon ends up in the seconds and is refused there.
  if (c2 == std::string_view::npos || !Digits(s.substr(0, c1), 2, &h) || !Digits(s.substr(c1 + 1, c2 - c1 - 1), 2, &m) ||
      !Digits(s.substr(c2 + 1), 2, &sec) || h > 23 || m > 59 || sec > 59)
    return false;
  *seconds = static_cast<std::uint32_t>(h * 3600 + m * 60 + sec);
  return true;
}

// Returns nothing when the program should go on, otherwise the exit code to end with. After an
// error *out may be partly filled, since fields are written as the checks proceed.
std::optional<int> ParseCommandLine(int argc, char** argv, Options* out) {
  CLI::App app{"Neon Lagoon: the 1995 VGA demo on an emulated PC.\n"
               "Without options the show plays in a window (or in the terminal without a display).",
               "neonlagoon"};
  app.set_version_flag("--version", std::string("neonlagoon ") + NL_VERSION);
  // These options go to locals first because they need converting or are compared with a key log
  // before they reach Options.
  std::string machine = "auto", timeOfDay, frameRange, traceEvents, recordSize;
  std::uint32_t vesaMemory = 1024, granularity = 64;
  int displayCode = 8;
  bool noVesa = false;
  std::string profiles;
  for (const auto& n : pc::ProfileNames()) profiles += (profiles.empty() ? "" : ", ") + n;

  // CLI11 keeps references to the bound variables and writes them during parse, so they have to
  // outlive that call.
  app.add_option("--assets", out->assets,
                 "The asset file to play (default: neonlago.dat in the current folder, else in "
                 "$XDG_DATA_HOME/neonlagoon, else the installed one)")->type_name("FILE");
  app.add_flag("--headless", out->headless, "No window: run as fast as the host can (see --realtime)");
  app.add_flag("--realtime", out->realtime, "Pace a headless run to the wall clock");
  app.add_flag("--terminal", out->terminal, "Play in the terminal, with pictures, even where a display exists");
  app.add_option("--terminal-graphics", out->terminalGraphics,
                 "Pictures in the terminal: auto (the best the terminal supports), kitty, iterm, sixels, "
                 "symbols (character mosaics) or none (text only)")
      ->default_val("auto")->type_name("MODE");
  app.add_option("--keys", out->keys, "Key script, e.g. \"1 1 @20s <Esc>\" (see the README or the manual page)")->type_name("SCRIPT");
  app.add_option("--keys-file", out->keysFile,
                 "Replay a key log written by --record-keys (with its time of day and machine)")
      ->type_name("FILE");
  app.add_option("--record-keys", out->recordKeys,
                 "Write every key the keyboard received, with its virtual time, to FILE (a key log)")
      ->type_name("FILE");
  app.add_option("--frames", out->framesDir, "Write each displayed frame as DIR/frame-NNNNNN.png")->type_name("DIR");
  app.add_option("--frame-range", frameRange, "Only frames A..B (both included), e.g. 100:200")->type_name("A:B");
  app.add_option("--trace", out->trace, "Write the event trace to FILE (- for standard error)")->type_name("FILE");
  app.add_option("--trace-events", traceEvents,
                 "Trace only these events: scene,marker,exit,frame,key,int10,out,in,dos,mode or all "
                 "(default: scene,marker,exit,key,int10,mode,dos)")->type_name("LIST");
  app.add_option("--trace-ports", out->tracePortsText, "Trace in/out only for these hex ports, e.g. 3C8,3C9")
      ->type_name("LIST");
  // The option pointers are kept for their count(): it tells a typed value from a default, which
  // the value alone cannot do.
  CLI::Option* machineOpt =
      app.add_option("--machine", machine, "Emulated machine: auto (the setup's speed class picks), " + profiles)
          ->default_val("auto")->type_name("NAME");
  CLI::Option* noVesaOpt = app.add_flag("--no-vesa", noVesa, "The video BIOS has no VESA extension");
  CLI::Option* vesaMemoryOpt =
      app.add_option("--vesa-memory", vesaMemory, "Video memory in KB reported by VESA")->default_val(1024)
          ->check(CLI::Range(64u, 65536u))->type_name("KB");
  // The range also keeps the later cast to 16 bits from losing anything.
  CLI::Option* granularityOpt =
      app.add_option("--vesa-granularity", granularity, "VESA window granularity in KB")->default_val(64)
          ->check(CLI::Range(0u, 64u))->type_name("KB");
  // 0 to 255 is what fits the 8-bit field this is cast to below.
  CLI::Option* displayCodeOpt =
      app.add_option("--display-code", displayCode, "Display combination code the BIOS reports (8: VGA colour)")
          ->default_val(8)->check(CLI::Range(0, 255))->type_name("N");
  app.add_option("--time-of-day", timeOfDay, "Virtual time of day at power-on, HH:MM:SS (default: now)")
      ->type_name("HH:MM:SS");
  app.add_option("--record", out->record,
                 "Record every frame into FILE: .mkv (lossless FFV1 master, scene chapters) or .mp4 "
                 "(H.264); headless, as fast as the encoder goes")
      ->type_name("FILE");
  app.add_option("--record-size", recordSize, "Recording raster: 1440x1080 (default) or 2880x2160")
      ->type_name("WxH");
  app.add_option("--frame-hashes", out->frameHashes,
                 "Write one line per displayed frame (number, virtual time, mode, size, pixel hash) to FILE")
      ->type_name("FILE");
  app.add_option("--start-at", out->startAt,
                 "Run unseen from power-on to scene S<n> (or a virtual time: 90s, 1500ms, 2:30), then show")
      ->type_name("WHERE");

  try {
    // Help and version requests leave parse as exceptions too; app.exit prints the fitting text
    // for each and returns its code.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end with 0; every bad command line with 2, as documented.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Messages quote what the user typed, so they pass through Printable before they reach the
  // terminal. Returning 2 lets a check report and leave in one statement.
  const auto bad = [](const std::string& what) {
    std::fprintf(stderr, "neonlagoon: %s\n", pc::Printable(what).c_str());
    return 2;
  };
  {
    TerminalGraphics g;
    // Only a check: g is dropped and Options keeps the text.
    if (!ParseTerminalGraphics(out->terminalGraphics, &g))
      return bad("--terminal-graphics is auto, kitty, iterm, sixels, symbols or none, got " + out->terminalGraphics);
  }
  if (out->terminal && out->headless) return bad("--terminal and --headless cannot be used together");
  pc::Config& cfg = out->machine;
  if (machine != "auto") {
    pc::MachineProfile p;
    // The profile found is dropped as well; the configuration carries the name.
    if (!pc::FindProfile(machine, &p)) return bad("unknown --machine " + machine + " (known: auto, " + profiles + ")");
    out->machineFixed = true;
  }
  cfg.machine = machine;
  cfg.vesaPresent = !noVesa;
  cfg.vesaMemoryKB = vesaMemory;
  cfg.vesaGranularityKB = static_cast<std::uint16_t>(granularity);
  cfg.displayCode = static_cast<std::uint8_t>(displayCode);
  if (!timeOfDay.empty()) {
    if (!ParseTimeOfDay(timeOfDay, &cfg.timeOfDaySeconds)) return bad("--time-of-day wants HH:MM:SS, got " + timeOfDay);
    out->timeOfDayGiven = true;
  } else {
    // timeOfDayGiven stays unset here, so the key log check below does not take the host's clock
    // for a typed time.
    cfg.timeOfDaySeconds = LocalTimeOfDay();
  }
  if (!frameRange.empty()) {
    std::uint64_t a, b;
    // Both ends are included, so 100:100 is a range of one frame.
    if (!ParseFrameRange(frameRange, &a, &b) || a > b) return bad("--frame-range wants A:B with A <= B, got " + frameRange);
    out->frameFirst = a;
    out->frameLast = b;
  }
  std::string badWord;
  if (!traceEvents.empty()) {
    if (!pc::ParseTraceKinds(traceEvents, &out->traceKinds, &badWord))
      return bad("unknown trace event \"" + badWord + "\" in --trace-events");
  } else {
    out->traceKinds = static_cast<std::uint32_t>(pc::TraceKind::Scene) | static_cast<std::uint32_t>(pc::TraceKind::Marker) |
                      static_cast<std::uint32_t>(pc::TraceKind::Exit) | static_cast<std::uint32_t>(pc::TraceKind::Key) |
                      static_cast<std::uint32_t>(pc::TraceKind::Int10) | static_cast<std::uint32_t>(pc::TraceKind::Mode) |
                      static_cast<std::uint32_t>(pc::TraceKind::Dos);
    // Naming ports without naming events adds port reads and writes to the default kinds, which
    // lack them. An explicit --trace-events list is taken as it stands.
    if (!out->tracePortsText.empty())
      out->traceKinds |= static_cast<std::uint32_t>(pc::TraceKind::Out) | static_cast<std::uint32_t>(pc::TraceKind::In);
  }
  std::set<std::uint16_t> ports;
  // Also runs on empty text when the option is absent, so ParseTracePorts has to accept that. The
  // set is dropped; Options keeps the text.
  if (!pc::ParseTracePorts(out->tracePortsText, &ports, &badWord)) return bad("bad port \"" + badWord + "\" in --trace-ports");
  if (!recordSize.empty()) {
    if (recordSize == "1440x1080") out->recordWidth = 1440, out->recordHeight = 1080;
    else if (recordSize == "2880x2160") out->recordWidth = 2880, out->recordHeight = 2160;
    else return bad("--record-size is 1440x1080 or 2880x2160, got " + recordSize);
  }
  if (!out->keys.empty()) {
    std::vector<ScriptedKey> keys;
    std::string error;
    // Parsed only to report a bad script before anything starts.
    if (!ParseKeyScript(out->keys, &keys, &error)) return bad(error);
  }
  if (!out->keys.empty() && !out->keysFile.empty()) return bad("--keys and --keys-file cannot be used together");
  if (!out->startAt.empty()) {
    std::string error;
    if (!ParseStartAt(out->startAt, &out->start, &error)) return bad(error);
  }
  if (!out->record.empty()) {
    // The earlier test of --terminal against --headless cannot catch this pair, because headless
    // is set only below.
    if (out->terminal) return bad("--record runs headless, as fast as the encoder goes; it cannot play in the terminal");
    if (out->realtime) return bad("--record runs as fast as the encoder goes; it cannot be paced with --realtime");
    out->headless = true;
  }
  if (!out->keysFile.empty()) {
    // A replay runs on the PC the log was made on: its settings apply, and an option that
    // says otherwise is refused rather than replaying another run.
    KeyLog log;
    std::string error;
    if (!ReadKeyLog(out->keysFile, &log, &error)) return bad(error);
    // Builds the refusal for one option; a flag has no value, so an empty `given` leaves out the
    // space before it.
    const auto differs = [&](const std::string& option, const std::string& given, const std::string& logged) {
      return bad(option + (given.empty() ? "" : " " + given) + " differs from the key log's " + logged + " (" + out->keysFile +
                 "): a replay runs on the PC the keys were recorded on");
    };
    // Only typed options can conflict. With a log made at 512 KB, a typed --vesa-memory 1024 is
    // refused, while the untyped default of 1024 gives way to the log.
    if (machineOpt->count() && machine != log.machine) return differs("--machine", machine, "machine " + log.machine);
    // The flag can only take VESA away, so it conflicts only with a log that has it.
    if (noVesaOpt->count() && log.vesaPresent) return differs("--no-vesa", "", "vesa yes");
    if (vesaMemoryOpt->count() && vesaMemory != log.vesaMemoryKB)
      return differs("--vesa-memory", std::to_string(vesaMemory), "vesa-memory " + std::to_string(log.vesaMemoryKB));
    if (granularityOpt->count() && granularity != log.vesaGranularityKB)
      return differs("--vesa-granularity", std::to_string(granularity),
                     "vesa-granularity " + std::to_string(log.vesaGranularityKB));
    if (displayCodeOpt->count() && displayCode != log.displayCode)
      return differs("--display-code", std::to_string(displayCode), "display-code " + std::to_string(log.displayCode));
    // Compares seconds, not text, so 9:05:07 agrees with a logged 09:05:07.
    if (out->timeOfDayGiven && cfg.timeOfDaySeconds != log.timeOfDaySeconds)
      return differs("--time-of-day", timeOfDay, "time-of-day " + FormatTimeOfDay(log.timeOfDaySeconds));
    // Overwriting starts after the last comparison, because the time check still reads the command
    // line's value from cfg.
    cfg.machine = log.machine;
    // A log made with "auto" leaves the machine unfixed, just as the option does.
    out->machineFixed = log.machine != "auto";
    cfg.vesaPresent = log.vesaPresent;
    cfg.vesaMemoryKB = log.vesaMemoryKB;
    cfg.vesaGranularityKB = log.vesaGranularityKB;
    cfg.displayCode = log.displayCode;
    cfg.timeOfDaySeconds = log.timeOfDaySeconds;
    out->timeOfDayGiven = true;
    out->replayKeys = std::move(log.keys);
  }
  return std::nullopt;
}

namespace {

// What a link's value may be, for its message.
std::string Profiles() {
  std::string names = "auto";
  for (const auto& n : pc::ProfileNames()) names += ", " + n;
  return names;
}

// The problem with one value ("" when it is good) and what the parameter takes.
struct LinkRule {
  const char* name;
  const char* option;
  // Plain function pointers, so the lambdas in the table cannot capture anything.
  std::string (*problem)(const std::string& value);
  std::string (*takes)();
};

const LinkRule kLinkRules[] = {
    {"keys", "--keys",
     [](const std::string& v) {
       std::vector<ScriptedKey> keys;
       std::string error;
       if (ParseKeyScript(v, &keys, &error)) return std::string();
       constexpr std::string_view kPrefix = "key script, ";
       // The message already begins with "keys=", so the parser's own prefix is cut: "key script,
       // token 2..." becomes "token 2...".
       return error.rfind(kPrefix, 0) == 0 ? error.substr(kPrefix.size()) : error;
     },
     [] { return std::string("keys such as 2 1 (the setup's answers), <Esc>, @12s or +2s"); }},
    {"time", "--time-of-day",
     [](const std::string& v) {
       std::uint32_t seconds;
       return ParseTimeOfDay(v, &seconds) ? std::string() : std::string("not a time of day");
     },
     [] { return std::string("a time of day HH:MM:SS, 00:00:00 to 23:59:59"); }},
    {"machine", "--machine",
     [](const std::string& v) {
       pc::MachineProfile p;
       return v == "auto" || pc::FindProfile(v, &p) ? std::string() : std::string("unknown machine");
     },
     [] { return Profiles(); }},
    {"start", "--start-at",
     [](const std::string& v) {
       StartAt start;
       std::string error;
       return ParseStartAt(v, &start, &error) ? std::string() : std::string("not a scene or a time");
     },
     [] { return StartAtForms(); }},
};

}  // namespace

// Parameters with a name not in the table are skipped without an error. The first bad value stops
// the loop, and pairs appended before it stay in *args.
bool LinkToCommandLine(const LinkParameters& link, std::vector<std::string>* args, std::string* error) {
  for (const auto& [name, value] : link) {
    for (const LinkRule& rule : kLinkRules) {
      if (name != rule.name) continue;
      // Empty values are caught before the rule runs, since ParseCommandLine treats an empty text
      // such as --keys "" as an option not given.
      std::string problem = value.empty() ? "empty" : rule.problem(value);
      if (!problem.empty()) {
        std::string shown = pc::Printable(value);
        // Keeps the quoted value within 60 characters: 57 of its own and three dots.
        if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
        *error = name + "=" + shown + ": " + problem + "; " + name + "= takes " + rule.takes();
        return false;
      }
      // Option and value are separate arguments, so a script with spaces such as "1 1" needs no
      // quoting.
      args->push_back(rule.option);
      args->push_back(value);
    }
  }
  return true;
}

LinkParameters LinkTo(const Options& options, const std::vector<ScriptedKey>& keysBefore, int scene) {
  LinkParameters link;
  // Left out when there are no keys, because LinkToCommandLine refuses an empty value.
  if (!keysBefore.empty()) link.emplace_back("keys", KeyScriptOf(keysBefore));
  link.emplace_back("time", FormatTimeOfDay(options.machine.timeOfDaySeconds));
  link.emplace_back("machine", options.machine.machine);
  // A scene below 1 means no start point, and the parameter is left out.
  if (scene >= 1) link.emplace_back("start", SceneName(scene));
  return link;
}

}  // namespace host

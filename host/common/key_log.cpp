/*
 * Turns the text of a key log into settings and timed keys, and writes the same format back.
 * ReadKeyLog loads the file into memory with a size limit and hands it to ParseKeyLog, which takes
 * it line by line: the version line first, then settings, then keys. On the way out, KeyLogWriter
 * builds its text with KeyLogHeader and KeyLogLine and passes it to a LineFile, which owns the
 * stream and deals with failed writes. A change to either formatter needs the matching change in
 * the parser, or recorded runs no longer load.
 */
#include "host/common/key_log.h"


#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>

#include "platform/machine_profile.h"
#include "platform/printable.h"

namespace host {
namespace {

constexpr std::string_view kMagic = "neonlagoon-keys";
constexpr int kVersion = 1;

// The words are views into the line, so its text must outlive them. Runs of blanks count as one
// separator and no word is empty: a blank line gives no words, and front() is valid on each word
// returned.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Writes *out only on success. Twenty digits are enough for the largest 64-bit value; leading
// zeros are accepted within that length.
bool Decimal(std::string_view s, std::uint64_t max, std::uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With max 64 and "65", v is 6 and (64 - 5) / 10
    // is 5, so the 5 is refused. max must be at least 9, or max - d would itself wrap.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Wants exactly `digits` digits in either case, without a prefix. Up to eight fit the 32-bit
// result.
bool Hex(std::string_view s, std::size_t digits, std::uint32_t* out) {
  if (s.size() != digits) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

bool TimeOfDay(std::string_view s, std::uint32_t* seconds) {
  std::uint64_t h, m, sec;
  // The length test comes first because the fixed positions after it rely on it. "14:03:27" gives
  // 14 * 3600 + 3 * 60 + 27 = 50607.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !Decimal(s.substr(0, 2), 99, &h) ||
      !Decimal(s.substr(3, 2), 99, &m) || !Decimal(s.substr(6, 2), 99, &sec) || h > 23 || m > 59 ||
      sec > 59)
    return false;
  *seconds = static_cast<std::uint32_t>(h * 3600 + m * 60 + sec);
  return true;
}

}  // namespace

// The log is reset at the start and filled as lines are accepted, so after a failure it holds
// whatever came before the faulty line and is not to be used.
bool ParseKeyLog(std::string_view text, const std::string& name, KeyLog* log, std::string* error) {
  *log = KeyLog{};
  std::size_t lineNo = 0, pos = 0;
  bool sawMagic = false, sawTime = false, sawKey = false;
  std::vector<std::string> seen;
  std::string_view line;
  // Captures lineNo by reference, so a message names the line being read when it is called.
  const auto fail = [&](const std::string& why) {
    *error = pc::Printable("key log " + name + ", line " + std::to_string(lineNo) + ": " + why);
    return false;
  };
  while (pos < text.size()) {
    // The last line may lack its '\n'; it then runs to the end of the text.
    const std::size_t end = text.find('\n', pos);
    line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNo;
    // Lets logs saved with CR LF line ends parse too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> w = Words(line);
    // Checked before blank lines and comments are skipped, so nothing can stand ahead of the
    // version line.
    if (!sawMagic) {
      if (w.size() != 2 || w[0] != kMagic)
        return fail("not a key log (the first line must be \"neonlagoon-keys 1\")");
      std::uint64_t v;
      if (!Decimal(w[1], 1000000, &v) || v != kVersion)
        return fail("key log version " + std::string(w[1]) + " is not supported (this program reads version 1)");
      sawMagic = true;
      continue;
    }
    if (w.empty() || w[0].front() == '#') continue;
    // A leading digit alone marks a key line, so no setting's name may start with one.
    if (w[0].front() >= '0' && w[0].front() <= '9') {
      std::uint64_t t;
      std::uint32_t code;
      if (w.size() != 2 || !Decimal(w[0], UINT64_MAX, &t) || !Hex(w[1], 4, &code))
        return fail("expected \"<virtual picoseconds> <scan:char hex>\" such as \"1834250000000 011B\", got \"" +
                    std::string(line) + "\"");
      if (!sawTime) return fail("a key before the time-of-day line");
      // Equal times pass: two keys may arrive at the same instant, and they keep their order in
      // the file.
      if (!log->keys.empty() && t < log->keys.back().time)
        return fail("goes back in time (the key before it is at " + std::to_string(log->keys.back().time) + " ps)");
      // The low byte is the character and the high byte the scan code: 011B becomes character 1B,
      // scan 01.
      log->keys.push_back({t, pc::KeyCode{static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)}});
      sawKey = true;
      continue;
    }
    const std::string word(w[0]);
    if (sawKey) return fail("\"" + word + "\" after the first key (settings come first)");
    if (w.size() != 2) return fail("expected \"" + word + " <value>\", got \"" + std::string(line) + "\"");
    for (const std::string& s : seen)
      if (s == word) return fail("\"" + word + "\" given twice");
    seen.push_back(word);
    const std::string_view value = w[1];
    std::uint64_t n;
    std::uint32_t hex;
    if (word == "time-of-day") {
      if (!TimeOfDay(value, &log->timeOfDaySeconds)) return fail("time-of-day wants HH:MM:SS, got " + std::string(value));
      sawTime = true;
    } else if (word == "machine") {
      pc::MachineProfile p;
      // The profile found is discarded; the lookup only proves that the name exists, and the log
      // keeps the name.
      if (value != "auto" && !pc::FindProfile(std::string(value), &p))
        return fail("unknown machine " + std::string(value));
      log->machine = std::string(value);
    } else if (word == "vesa") {
      if (value != "yes" && value != "no") return fail("vesa is yes or no, got " + std::string(value));
      log->vesaPresent = value == "yes";
    } else if (word == "vesa-memory") {
      if (!Decimal(value, 65536, &n) || n < 64) return fail("vesa-memory wants 64 to 65536 (KB), got " + std::string(value));
      log->vesaMemoryKB = static_cast<std::uint32_t>(n);
    } else if (word == "vesa-granularity") {
      if (!Decimal(value, 64, &n)) return fail("vesa-granularity wants 0 to 64 (KB), got " + std::string(value));
      log->vesaGranularityKB = static_cast<std::uint16_t>(n);
    } else if (word == "display-code") {
      if (!Hex(value, 2, &hex)) return fail("display-code wants two hex digits, got " + std::string(value));
      log->displayCode = static_cast<std::uint8_t>(hex);
    } else {
      return fail("unknown setting \"" + word + "\"");
    }
  }
  // Reached only when the text has no lines at all, since a wrong first line has already failed.
  // The count is still 0 then, so it is set to 1 for the message.
  if (!sawMagic) {
    lineNo = 1;
    return fail("empty file, not a key log");
  }
  // Keys without a time of day were refused in the loop, so this catches logs that hold no keys
  // either.
  if (!sawTime) return fail("no time-of-day line");
  return true;
}

bool ReadKeyLog(const std::string& path, KeyLog* log, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the key log " + path + ": " + std::strerror(errno);
    return false;
  }
  // A key log holds some twenty bytes a key: anything this large is no log (a device, say
  // /dev/zero, would otherwise be read until memory runs out).
  constexpr std::size_t kMaxBytes = 64u << 20;
  std::string text;
  char chunk[1 << 16];
  // The last read usually comes up short and sets the fail state, yet its bytes count; gcount
  // keeps them. A file of 70000 bytes arrives as 65536 and then 4464.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBytes) {
      *error = "the key log " + path + " is larger than 64 MiB, not a key log";
      return false;
    }
  }
  // Reaching the end of the file also ends the loop; only bad() tells a real read error from that.
  if (in.bad()) {
    *error = "cannot read the key log " + path + ": " + std::strerror(errno);
    return false;
  }
  return ParseKeyLog(text, path, log, error);
}

std::string KeyLogHeader(const pc::Config& c) {
  char buf[256];
  // Keeps the hours within 0 to 23, which TimeOfDay insists on: 90000 s is written as 01:00:00.
  const unsigned t = c.timeOfDaySeconds % 86400;
  // kMagic views a whole string literal, so its data() ends in the NUL that %s needs.
  std::snprintf(buf, sizeof buf,
                "%s %d\ntime-of-day %02u:%02u:%02u\nmachine %s\nvesa %s\nvesa-memory %u\n"
                "vesa-granularity %u\ndisplay-code %02X\n",
                kMagic.data(), kVersion, t / 3600, t / 60 % 60, t % 60, c.machine.c_str(),
                c.vesaPresent ? "yes" : "no", c.vesaMemoryKB, static_cast<unsigned>(c.vesaGranularityKB),
                static_cast<unsigned>(c.displayCode));
  return buf;
}

std::string KeyLogLine(const ScriptedKey& key) {
  // The longest line is 20 digits, a blank and 4 hex digits, well within the buffer.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " %02X%02X", key.time, static_cast<unsigned>(key.key.scan),
                static_cast<unsigned>(key.key.ch));
  return buf;
}

// ---------------------------------------------------------------------------- the writer

std::unique_ptr<KeyLogWriter> KeyLogWriter::Open(const std::string& path, const pc::Config& config,
                                                 std::string* error) {
  auto file = LineFile::Open(path, "the key log", error);
  if (!file) return nullptr;
  std::unique_ptr<KeyLogWriter> w(new KeyLogWriter(KeyLogHeader(config), std::move(file)));
  // Puts the header in the file before any key arrives. If that fails, the caller gets no writer,
  // only the error.
  if (!w->Rewrite({}, error)) return nullptr;
  return w;
}

KeyLogWriter::~KeyLogWriter() = default;

// Flushed after each key: a killed run keeps every key it received.
bool KeyLogWriter::Add(const ScriptedKey& key, std::string* error) {
  return file_->Write(KeyLogLine(key) + '\n', true, error);
}

// Builds the whole text first and replaces the file's content in one call, so later Add calls
// continue after these keys.
bool KeyLogWriter::Rewrite(const std::vector<ScriptedKey>& keys, std::string* error) {
  std::string text = header_;
  for (const ScriptedKey& k : keys) text += KeyLogLine(k) + '\n';
  return file_->Replace(text, error);
}

bool KeyLogWriter::Finish(std::string* error) { return file_->Finish(error); }

}  // namespace host

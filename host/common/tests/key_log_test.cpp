// Key logs, starting points and the command line that takes them; the machine's hooks they
// rest on (every key that reaches the keyboard controller, frames drawn whole or not).
#include "host/common/key_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/common/options.h"
#include "host/common/seek.h"
#include "platform/pc.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. The writer
// test calls this while the writer is still open, so it sees just what has been flushed. A path
// that can't be opened gives an empty string.
std::string ReadText(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kHeader = "neonlagoon-keys 1\ntime-of-day 07:05:09\n";

TEST(KeyLog, ReadsWhatTheWriterWrites) {
  pc::Config c;
  c.machine = "386dx40";
  c.vesaPresent = false;
  c.vesaMemoryKB = 512;
  c.vesaGranularityKB = 4;
  c.displayCode = 0x1A;
  c.timeOfDaySeconds = 23 * 3600 + 59 * 60 + 7;
  // Two identical keys at time 0 must both survive, since equal times are in order and repeats
  // count. The last key has the largest 64-bit time, 2^64 - 1, and no character, as an arrow key
  // has.
  const std::vector<ScriptedKey> keys = {{0, {'1', 0x02}}, {0, {'1', 0x02}}, {18'446'744'073'709'551'615ULL, {0, 0x48}}};
  std::string text = KeyLogHeader(c);
  EXPECT_EQ(text,
            "neonlagoon-keys 1\ntime-of-day 23:59:07\nmachine 386dx40\nvesa no\nvesa-memory 512\n"
            "vesa-granularity 4\ndisplay-code 1A\n");
  // KeyLogLine leaves out the line end, so the caller adds it. In the line the scan code comes
  // before the character, the reverse of the KeyCode braces: {0, 0x48} is written 4800.
  for (const ScriptedKey& k : keys) text += KeyLogLine(k) + "\n";
  EXPECT_NE(text.find("\n18446744073709551615 4800\n"), std::string::npos);
  KeyLog log;
  std::string error;
  ASSERT_TRUE(ParseKeyLog(text, "k", &log, &error)) << error;
  EXPECT_EQ(log.machine, "386dx40");
  EXPECT_FALSE(log.vesaPresent);
  EXPECT_EQ(log.vesaMemoryKB, 512u);
  EXPECT_EQ(log.vesaGranularityKB, 4u);
  EXPECT_EQ(log.displayCode, 0x1A);
  EXPECT_EQ(log.timeOfDaySeconds, c.timeOfDaySeconds);
  ASSERT_EQ(log.keys.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(log.keys[i].time, keys[i].time);
    EXPECT_EQ(log.keys[i].key, keys[i].key);
  }

  // Only the first two lines are needed; comments, blank lines and CR LF line ends are fine.
  ASSERT_TRUE(ParseKeyLog("neonlagoon-keys 1\r\n# typed by hand\r\n\r\ntime-of-day 00:00:00\r\n5 011B\r\n", "k", &log, &error))
      << error;
  // The log object still held 386dx40, no VESA, 512 KB and three keys from the first parse. Seeing
  // the defaults and a single key shows that a parse starts afresh and carries nothing over.
  EXPECT_EQ(log.machine, "auto");
  EXPECT_TRUE(log.vesaPresent);
  EXPECT_EQ(log.vesaMemoryKB, 1024u);
  ASSERT_EQ(log.keys.size(), 1u);
  EXPECT_EQ(log.keys[0].key, (pc::KeyCode{0x1B, 0x01}));
}

// The position is matched along with the message, because a person mending a log by hand needs the
// right line. Messages are matched in part, so their wording can grow without breaking the cases.
TEST(KeyLog, BadInputIsOneLineNamingTheLine) {
  struct Case {
    std::string text;
    const char* where;
    const char* message;
  };
  const Case cases[] = {
      {"", "line 1", "empty file"},
      {"hello\n", "line 1", "not a key log"},
      {"neonlagoon-keys 2\n", "line 1", "version 2 is not supported"},
      {"neonlagoon-keys 1\n", "line 1", "no time-of-day line"},
      {"neonlagoon-keys 1\n5 011B\n", "line 2", "a key before the time-of-day line"},
      {kHeader + "5 011\n", "line 3", "expected \"<virtual picoseconds> <scan:char hex>\""},
      {kHeader + "5 011G\n", "line 3", "expected"},
      {kHeader + "5 011B extra\n", "line 3", "expected"},
      {kHeader + "18446744073709551616 011B\n", "line 3", "expected"},  // 2^64
      {kHeader + "9 011B\n8 011B\n", "line 4", "goes back in time"},
      {kHeader + "5 011B\nmachine auto\n", "line 4", "after the first key"},
      {kHeader + "time-of-day 01:00:00\n", "line 3", "given twice"},
      {"neonlagoon-keys 1\ntime-of-day 24:00:00\n", "line 2", "HH:MM:SS"},
      {kHeader + "machine pentium\n", "line 3", "unknown machine pentium"},
      {kHeader + "vesa maybe\n", "line 3", "yes or no"},
      {kHeader + "vesa-memory 32\n", "line 3", "64 to 65536"},
      {kHeader + "vesa-granularity 65\n", "line 3", "0 to 64"},
      {kHeader + "display-code 8\n", "line 3", "two hex digits"},
      {kHeader + "colour yes\n", "line 3", "unknown setting"},
      {kHeader + "machine\n", "line 3", "expected \"machine <value>\""},
  };
  for (const Case& c : cases) {
    KeyLog log;
    std::string error;
    EXPECT_FALSE(ParseKeyLog(c.text, "keys.txt", &log, &error)) << c.text;
    // The error is printed as a single line, so input quoted in it must not bring its own line end
    // along.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("key log keys.txt, ") + c.where + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  KeyLog log;
  std::string error;
  EXPECT_FALSE(ReadKeyLog("/nonexistent/keys.txt", &log, &error));
  EXPECT_NE(error.find("cannot read the key log /nonexistent/keys.txt"), std::string::npos) << error;
  // A device that never ends is refused, not read until memory runs out.
  EXPECT_FALSE(ReadKeyLog("/dev/zero", &log, &error));
  EXPECT_NE(error.find("larger than 64 MiB, not a key log"), std::string::npos) << error;
}

// The file must be usable at any moment, not just after Finish, so its contents are checked after
// Open, after the keys are added and again at the end.
TEST(KeyLogWriter, WritesAsKeysComeAndStartsOverOnARestart) {
  char tmpl[] = "/tmp/nl_keylog_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/keys.txt";
  pc::Config c;
  c.timeOfDaySeconds = 3661;
  std::string error;
  auto w = KeyLogWriter::Open(path, c, &error);
  ASSERT_TRUE(w) << error;
  const std::string header = KeyLogHeader(c);
  EXPECT_EQ(ReadText(path), header);  // there before the first key
  ASSERT_TRUE(w->Add({10, {'a', 0x1E}}, &error)) << error;
  ASSERT_TRUE(w->Add({20, {'b', 0x30}}, &error)) << error;
  EXPECT_EQ(ReadText(path), header + "10 1E61\n20 3062\n");  // flushed at once
  // Rewrite replaces the whole list: the header stays, the key at 20 is dropped, and the next Add
  // goes on behind the key at 10. The final file therefore holds times 10 and 30.
  ASSERT_TRUE(w->Rewrite({{10, {'a', 0x1E}}}, &error)) << error;
  ASSERT_TRUE(w->Add({30, {0, 0x48}}, &error)) << error;
  ASSERT_TRUE(w->Finish(&error)) << error;
  EXPECT_EQ(ReadText(path), header + "10 1E61\n30 4800\n");
  // Finish closes the list for good, so a later key is refused with an error instead of being
  // dropped silently.
  EXPECT_FALSE(w->Add({40, {'c', 0x2E}}, &error));

  EXPECT_FALSE(KeyLogWriter::Open(std::string(tmpl) + "/no/keys.txt", c, &error));
  EXPECT_NE(error.find("cannot write the key log"), std::string::npos) << error;
  // Open already writes and flushes the header, so a full device fails there and not at the first
  // key. Systems without /dev/full skip this part.
  if (access("/dev/full", W_OK) == 0) {
    // A device is written as it is, never removed; the failure is reported.
    EXPECT_FALSE(KeyLogWriter::Open("/dev/full", c, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists("/dev/full"));
  }
  fs::remove_all(tmpl);
}

TEST(StartAt, ScenesAndVirtualTimes) {
  struct Case {
    const char* text;
    StartAt::Kind kind;
    int scene;
    pc::Picos time;
  };
  // Times are in picoseconds, 10^12 to the second: "2:30" is 150 s, so 150 * 10^12, and "0:07.25"
  // is 7.25 s. The field that doesn't belong to the kind is expected to stay 0.
  const Case good[] = {
      {"S6", StartAt::Kind::Scene, 6, 0},
      {"s17", StartAt::Kind::Scene, 17, 0},
      {"S0", StartAt::Kind::Scene, 0, 0},
      {"90s", StartAt::Kind::Time, 0, 90'000'000'000'000ULL},
      {"1.5s", StartAt::Kind::Time, 0, 1'500'000'000'000ULL},
      {"1500ms", StartAt::Kind::Time, 0, 1'500'000'000'000ULL},
      {"2:30", StartAt::Kind::Time, 0, 150'000'000'000'000ULL},
      {"0:07.25", StartAt::Kind::Time, 0, 7'250'000'000'000ULL},
  };
  for (const Case& c : good) {
    StartAt s;
    std::string error;
    ASSERT_TRUE(ParseStartAt(c.text, &s, &error)) << c.text << ": " << error;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.scene, c.scene) << c.text;
    EXPECT_EQ(s.time, c.time) << c.text;
  }
  // Near misses of the good forms: S18 is one past kLastScene, "90" has no unit, "2:75" has more
  // than 59 seconds, and "1:5" lacks the second digit of its seconds. They share one message,
  // which lists what is accepted.
  for (const char* bad : {"S18", "S", "S-1", "S1x", "90", "-5s", "1.2.3s", "abc", "2:75", "1:5", "x:30", "ms", ""}) {
    StartAt s;
    std::string error;
    EXPECT_FALSE(ParseStartAt(bad, &s, &error)) << bad;
    EXPECT_NE(error.find("--start-at wants a scene S0 to S17"), std::string::npos) << error;
  }
  EXPECT_EQ(SceneOfMarker("scene S12"), 12);
  EXPECT_EQ(SceneOfMarker("scene S0"), 0);
  EXPECT_EQ(SceneOfMarker("speed 2"), -1);
  // A scene marker with an unreadable number counts as no scene at all, so callers have a single
  // value, -1, to test for.
  EXPECT_EQ(SceneOfMarker("scene Sx"), -1);
}

// ------------------------------------------------------------------------- the command line

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nl_cli_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/keys.txt";
    // Sets each PC setting to a definite value, so that the tests can contradict them one at a
    // time. The two keys are '2' and then '1', both at time 0.
    std::ofstream(log_) << "neonlagoon-keys 1\ntime-of-day 21:15:00\nmachine 486dx2-66\nvesa yes\n"
                           "vesa-memory 2048\nvesa-granularity 4\ndisplay-code 08\n0 0332\n0 0231\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Gives -1 when the parser returns no exit code, meaning the run may go on, and otherwise the
  // code itself, 2 for a refused command line. The program name is inserted before the pointers
  // are taken, since growing the vector could move the strings. The arguments are a copy, so argv
  // points at writable text.
  int Parse(std::vector<std::string> args, Options* o) {
    args.insert(args.begin(), "neonlagoon");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const auto code = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), o);
    return code ? *code : -1;
  }
  std::string dir_, log_;
};

TEST_F(CommandLine, AKeyLogBringsItsPcAndRefusesAnother) {
  Options o;
  ASSERT_EQ(Parse({"--keys-file", log_}, &o), -1);
  EXPECT_EQ(o.machine.machine, "486dx2-66");
  EXPECT_TRUE(o.machineFixed);
  EXPECT_EQ(o.machine.vesaMemoryKB, 2048u);
  EXPECT_EQ(o.machine.vesaGranularityKB, 4u);
  EXPECT_EQ(o.machine.timeOfDaySeconds, 21u * 3600 + 15 * 60);
  ASSERT_EQ(o.replayKeys.size(), 2u);
  EXPECT_EQ(o.replayKeys[1].key, (pc::KeyCode{'1', 0x02}));

  // The same settings given again are fine; different ones are another PC.
  Options same;
  EXPECT_EQ(Parse({"--keys-file", log_, "--machine", "486dx2-66", "--time-of-day", "21:15:00", "--vesa-memory", "2048"},
                  &same),
            -1);
  // Each entry differs from the log in one respect, if only by a second of the clock. The --keys
  // entry is refused because the log already supplies the keys.
  const std::vector<std::vector<std::string>> refused = {
      {"--machine", "auto"},      {"--time-of-day", "21:15:01"}, {"--no-vesa"},
      {"--vesa-memory", "1024"},  {"--vesa-granularity", "64"},  {"--display-code", "7"},
      {"--keys", "1 1"},
  };
  for (const auto& extra : refused) {
    Options r;
    std::vector<std::string> args = {"--keys-file", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Parse(args, &r), 2) << extra[0];
  }
}

TEST_F(CommandLine, RecordingAndStartingPoints) {
  Options o;
  ASSERT_EQ(Parse({"--record", "show.mkv", "--record-size", "2880x2160", "--start-at", "S6"}, &o), -1);
  EXPECT_TRUE(o.headless);  // a recording never opens the window
  EXPECT_EQ(o.recordWidth, 2880);
  EXPECT_EQ(o.recordHeight, 2160);
  EXPECT_EQ(o.start.kind, StartAt::Kind::Scene);
  EXPECT_EQ(o.start.scene, 6);
  // Each line must end with exit code 2 at parsing, before any run begins. The first two fail
  // through the combination or the size, the last two through the value of a single option.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--record", "show.mkv", "--realtime"},
           {"--record", "show.mkv", "--record-size", "1920x1080"},
           {"--start-at", "S18"},
           {"--keys-file", "/nonexistent/keys.txt"},
       }) {
    Options r;
    EXPECT_EQ(Parse(bad, &r), 2) << bad[0] << " " << bad.back();
  }
}

// ------------------------------------------------------------------------- the machine's hooks

struct KeySeen : pc::Observer {
  std::vector<std::pair<pc::Picos, pc::KeyCode>> keys;
  void OnKey(pc::Picos t, pc::KeyCode k) override { keys.push_back({t, k}); }
};

// Being seen and being queued are separate: the observer hears of a key even if the mask or a full
// queue then loses it. Of the 19 keys, 'a' and 15 of the 'c' keys end up in the queue of 16.
TEST(MachineHooks, EveryKeyThatReachesTheControllerIsSeenAtItsTime) {
  pc::Machine& m = pc::PowerOn();
  KeySeen seen;
  m.AddObserver(&seen);
  const pc::Picos ms = 1'000'000'000;
  m.ScheduleKey(5 * ms, {'a', 0x1E});      // queued
  m.ScheduleKey(10 * ms, {'b', 0x30});     // lost: IRQ 1 masked by then
  for (int i = 0; i < 17; ++i) m.ScheduleKey(30 * ms, {'c', 0x2E});  // 15 fit beside 'a', 2 overflow
  m.Wait(7 * ms);
  // Port 21h is the interrupt mask of the first 8259A, and a set bit 1 holds back IRQ 1, the
  // keyboard. The mask lasts from 7 ms to 20 ms, so it covers 'b' at 10 ms. Reading the port first
  // leaves the other lines as they were.
  m.Out8(0x21, static_cast<std::uint8_t>(m.In8(0x21) | 0x02));
  m.Wait(13 * ms);
  m.Out8(0x21, static_cast<std::uint8_t>(m.In8(0x21) & ~0x02));
  m.Wait(20 * ms);
  ASSERT_EQ(seen.keys.size(), 19u);
  EXPECT_EQ(seen.keys[0].first, 5 * ms);
  EXPECT_EQ(seen.keys[1].first, 10 * ms);
  EXPECT_EQ(seen.keys[1].second, (pc::KeyCode{'b', 0x30}));
  EXPECT_EQ(seen.keys[18].first, 30 * ms);
  EXPECT_EQ(m.QueuedKeys(), pc::kKeyQueueSize);
  // A key typed now is seen when it arrives, at the time it was typed.
  m.TypeKey({'d', 0x20});
  ASSERT_EQ(seen.keys.size(), 20u);
  EXPECT_EQ(seen.keys.back().first, m.Now());
  // The observer lives on this stack frame while the machine outlives it, so it has to be taken
  // off before the test returns.
  m.RemoveObserver(&seen);
}

struct FramesSeen : pc::Observer {
  std::vector<bool> drawn;
  void OnFrame(const pc::Frame& f) override { drawn.push_back(f.drawn); }
};

// The waits add up to seven and a third frames, which yields seven frame reports. Two are drawn,
// two pass with rendering off, the fifth begins with it off and so counts as not drawn, and the
// last two are whole again.
TEST(MachineHooks, AFrameIsDrawnOnlyWhenRenderingCoveredAllOfIt) {
  pc::Machine& m = pc::PowerOn();
  FramesSeen seen;
  m.AddObserver(&seen);
  const pc::Picos frame = m.vga().Timing().FramePicos();
  m.Wait(2 * frame);
  m.SetRendering(false);
  m.Wait(2 * frame);
  // Moves off the frame boundary. Switching rendering on exactly at a boundary would never produce
  // the partly covered frame this test is about.
  m.Wait(frame / 3);
  m.SetRendering(true);  // a third of the way into a frame
  m.Wait(3 * frame);
  m.RemoveObserver(&seen);
  const std::vector<bool> want = {true, true, false, false, false, true, true};
  EXPECT_EQ(seen.drawn, want);
}

}  // namespace
}  // namespace host

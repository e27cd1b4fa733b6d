// A link is a command line: its parameters become the options they name, a bad one is said in
// the link's own words with what it takes, and the link written for a scene parses back to the
// same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/options.h"

namespace host {
namespace {

TEST(Link, ParametersBecomeTheirOptions) {
  std::vector<std::string> args;
  std::string error;
  // The parameters come out in the order given, each as an option followed by its value. "2 1"
  // stays one argument despite its space, "time" turns into --time-of-day and "start" into
  // --start-at.
  ASSERT_TRUE(LinkToCommandLine({{"keys", "2 1"}, {"jspi", "0"}, {"time", "12:00:00"}, {"machine", "486dx40"},
                                 {"start", "S8"}},
                                &args, &error))
      << error;
  const std::vector<std::string> want = {"--keys", "2 1", "--time-of-day", "12:00:00", "--machine", "486dx40",
                                         "--start-at", "S8"};
  EXPECT_EQ(args, want) << "the page's own parameters (jspi=) are left alone";
}

TEST(Link, ABadParameterIsSaidInTheLinksWordsWithWhatItTakes) {
  // The last row holds a raw escape byte, which must come back as the four visible characters
  // \x1B, so that printing the error cannot drive the terminal.
  const struct {
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"start", "S99", "start=S99: not a scene or a time; start= takes a scene S0 to S17 or a virtual time such as 90s"},
      {"start", "", "start=: empty; start= takes a scene S0 to S17"},
      {"machine", "foo", "machine=foo: unknown machine; machine= takes auto, 386dx40, 486dx40"},
      {"time", "99:99:99", "time=99:99:99: not a time of day; time= takes a time of day HH:MM:SS"},
      {"keys", "%%%", "keys=%%%: token 1 \"%%%\" (character 1): not a key"},
      {"keys", "1 <Bogus>", "keys=1 <Bogus>: token 2"},
      {"time", "\x1b[2J", "time=\\x1B[2J: not a time of day"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    std::string error;
    // A good keys parameter goes first, so the call has to get past it and fail on the second one.
    // In the keys rows the name therefore appears twice, and the later value is still checked.
    EXPECT_FALSE(LinkToCommandLine({{"keys", "1 1"}, {c.name, c.value}}, &args, &error)) << c.name << "=" << c.value;
    // Position 0 means the error begins with the expected text. A row may stop early, as the
    // "token 2" one does, and leave the rest of the message free.
    EXPECT_EQ(error.find(c.says), 0u) << error;
    EXPECT_EQ(error.find("--"), std::string::npos) << "no command-line words: " << error;
  }
  std::vector<std::string> args;
  std::string error;
  EXPECT_FALSE(LinkToCommandLine({{"keys", std::string(200, 'x')}}, &args, &error));
  EXPECT_LT(error.size(), 300u) << "a long value is cut: " << error;
}

TEST(Link, TheLinkToASceneParsesBackToTheSameRun) {
  Options o;
  o.machine.machine = "auto";
  o.machine.timeOfDaySeconds = 13 * 3600 + 4 * 60 + 5;
  // The times use every digit down to the last unit, so a link that rounded them would fail the
  // exact comparison below.
  const std::vector<ScriptedKey> keys = {{2'512'345'678'901ULL, {'2', 0x03}}, {4'000'000'000'000ULL, {'1', 0x02}}};
  const LinkParameters link = LinkTo(o, keys, 8);
  std::vector<std::string> args{"neonlagoon"};
  std::string error;
  ASSERT_TRUE(LinkToCommandLine(link, &args, &error)) << error;
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, hence the loop by reference; args must not
  // change until ParseCommandLine has returned.
  for (std::string& a : args) argv.push_back(a.data());
  Options back;
  ASSERT_FALSE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &back).has_value());
  EXPECT_EQ(back.machine.timeOfDaySeconds, o.machine.timeOfDaySeconds);
  EXPECT_EQ(back.machine.machine, "auto");
  EXPECT_EQ(back.start.kind, StartAt::Kind::Scene);
  EXPECT_EQ(back.start.scene, 8);
  std::vector<ScriptedKey> parsed;
  ASSERT_TRUE(ParseKeyScript(back.keys, &parsed, &error)) << error;
  ASSERT_EQ(parsed.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(parsed[i].time, keys[i].time);
    EXPECT_EQ(parsed[i].key, keys[i].key);
  }
  // The setup itself: no start.
  for (const auto& [name, value] : LinkTo(o, {}, 0)) EXPECT_TRUE(name != "start" && name != "keys") << name;
}

}  // namespace
}  // namespace host

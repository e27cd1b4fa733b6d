// Key scripts: keys at their virtual times, and a clear error for every malformed token.
#include <gtest/gtest.h>

#include "host/common/keyscript.h"
#include "platform/keycodes.h"

namespace {

// One millisecond in picoseconds, the unit of ScriptedKey times.
constexpr pc::Picos kMs = 1'000'000'000ULL;

TEST(KeyScript, KeysWaitsAndNamedKeys) {
  std::vector<host::ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(host::ParseKeyScript("3 1 @1500ms <Esc> +250ms x @2s <Alt-M> <F12> +1.5s <enter>", &keys, &error)) << error;
  // An @time sets the script's clock and a +time advances it, while keys take no time themselves.
  // So x comes at 1500 + 250 = 1750 ms, Alt-M and F12 share 2000 ms, and Enter lands at 2000 +
  // 1500 = 3500 ms.
  const std::vector<host::ScriptedKey> want = {
      {0, {'3', 0x04}},         {0, {'1', 0x02}},          {1500 * kMs, {0x1B, 0x01}}, {1750 * kMs, {'x', 0x2D}},
      {2000 * kMs, {0, 0x32}}, {2000 * kMs, {0, 0x86}}, {3500 * kMs, {0x0D, 0x1C}}};
  ASSERT_EQ(keys.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(keys[i].time, want[i].time) << i;
    EXPECT_EQ(keys[i].key, want[i].key) << i;
  }
  // A blank script is valid and asks for no keys. The vector still held seven from the parse
  // above, so a successful parse must replace its contents, not append to them.
  ASSERT_TRUE(host::ParseKeyScript("   ", &keys, &error));
  EXPECT_TRUE(keys.empty());
}

// Tokens and characters are both counted from 1. In "1 1 @5s @2s" the last token is the fourth and
// starts at character 9. The limit applies to the sum of the waits: 999999 s alone would pass, but
// 2 s more makes 1000001 s.
TEST(KeyScript, MalformedTokensAreNamedWithTheirPlace) {
  struct Case {
    const char* script;
    const char* names;  // what the message must contain
  } cases[] = {
      {"1 <Bogus>", "token 2 \"<Bogus>\" (character 3)"},
      {"1 1 @5s @2s", "token 4 \"@2s\" (character 9): goes back in time"},
      {"@5", "token 1 \"@5\""},
      {"+ms", "token 1 \"+ms\""},
      {"12", "token 1 \"12\""},
      {"@1.2.3s", "token 1"},
      {"\x7F", "no key types this character"},
      {"\xC3\xA9", "not a key, a <named key>, an @time or a +time"},
      // A control character is quoted, not sent to the terminal.
      {"<F1>\x1B[2J", "token 1 \"<F1>\\x1B[2J\""},
      // Waits add up to at most 10^6 s: the picosecond clock never wraps.
      {"+999999s +2s", "token 2 \"+2s\" (character 10): takes the script past 1000000 s"},
  };
  for (const Case& c : cases) {
    std::vector<host::ScriptedKey> keys;
    std::string error;
    EXPECT_FALSE(host::ParseKeyScript(c.script, &keys, &error)) << c.script;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.script << " -> " << error;
  }
}

// Twelve decimals of a second must come through unchanged, and 1.5 ps rounds up to 2. The limit
// itself, 1000000 s or 10^18 ps, is still accepted and fits in 64 bits.
TEST(KeyScript, TimesAreExactToThePicosecond) {
  struct Case {
    const char* script;
    pc::Picos time;
  } cases[] = {
      {"@1.000000000001s x", 1'000'000'000'001ULL}, {"@0.1ms x", 100'000'000ULL},
      {"@2.5us x", 2'500'000ULL},                   {"@3214.285714285714s x", 3'214'285'714'285'714ULL},
      {"@.5s x", 500'000'000'000ULL},               {"@1000000s x", 1'000'000ULL * 1'000'000'000'000ULL},
      // Beyond the picosecond: rounded.
      {"@0.0000000000015s x", 2ULL},
  };
  for (const Case& c : cases) {
    std::vector<host::ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(host::ParseKeyScript(c.script, &keys, &error)) << c.script << ": " << error;
    EXPECT_EQ(keys.at(0).time, c.time) << c.script;
  }
  std::vector<host::ScriptedKey> keys;
  std::string error;
  // Half a second over the limit is refused, not clipped to it. A lone point has no digits to
  // read, although ".5s" above is fine.
  EXPECT_FALSE(host::ParseKeyScript("@1000000.5s x", &keys, &error));
  EXPECT_FALSE(host::ParseKeyScript("@.s x", &keys, &error));
}

TEST(KeyScript, WrittenKeysParseBackToTheSameKeys) {
  // Chosen for what could be mixed up in writing: '@' and '<' also open times and named keys, a
  // space also separates tokens, and '2' on the keypad shares its character, but not its scan
  // code, with the main row. One key comes a single picosecond after its neighbours, so times
  // can't be shortened.
  const std::vector<host::ScriptedKey> keys = {
      {0, {'2', 0x03}},                       {0, {'@', 0x03}},
      {1'234'567'890'123ULL, {'1', 0x02}},    {1'234'567'890'123ULL, {0x1B, 0x01}},
      {2 * 1000 * kMs, {' ', 0x39}},          {2 * 1000 * kMs, {0, 0x3B}},
      {2 * 1000 * kMs, {0, 0x86}},            {2 * 1000 * kMs, {0, 0x32}},
      {2 * 1000 * kMs + 1, {'2', 0x50}},      // the keypad's 2: its own code
      {90 * 1000 * kMs, {0x01, 0x1E}},        // Ctrl+A
      {90 * 1000 * kMs, {'<', 0x33}},
  };
  const std::string script = host::KeyScriptOf(keys);
  // Keys at time 0 need no time in front, so the script opens with the bare '2' and '@'. The
  // second '@' begins the time 1.234567890123 s.
  EXPECT_EQ(script.substr(0, 22), "2 @ @1.234567890123s 1") << script;
  std::vector<host::ScriptedKey> back;
  std::string error;
  ASSERT_TRUE(host::ParseKeyScript(script, &back, &error)) << script << ": " << error;
  ASSERT_EQ(back.size(), keys.size()) << script;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(back[i].time, keys[i].time) << i << " in " << script;
    EXPECT_EQ(back[i].key, keys[i].key) << i << " in " << script;
  }
}

}  // namespace

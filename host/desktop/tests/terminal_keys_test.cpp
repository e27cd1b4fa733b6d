/*
 * Feeds terminal byte strings to a key parser and compares the keys it hands out, each a character
 * and a scan code, with the expected ones; the last test calls the bioskey functions directly.
 * Time is an argument, so nothing sleeps: Feed says when bytes arrived, Take asks which keys are
 * settled at a moment. The tables use a new parser for each string, while the timing tests move
 * one parser's clock forward, so their steps depend on order.
 */
#include <gtest/gtest.h>

#include "host/desktop/terminal.h"
#include "platform/keycodes.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = TerminalKeyParser::Clock;
using pc::KeyCode;

// Takes twice: first the keys settled at once, then those that only the timeout settles, appended
// in that order. For a single "\x1b" the first Take gives nothing and the second gives {0x1B,
// 0x01}.
std::vector<KeyCode> ParseAll(std::string_view bytes) {
  TerminalKeyParser p;
  const Clock::time_point t{std::chrono::seconds(1)};
  p.Feed(bytes, t);
  std::vector<KeyCode> keys = p.Take(t);
  const std::vector<KeyCode> late = p.Take(t + TerminalKeyParser::kEscTimeout);
  keys.insert(keys.end(), late.begin(), late.end());
  return keys;
}

TEST(TerminalKeyParser, BytesAndSequencesBecomeBiosKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    // A character of 0 marks a key without one, told apart by its scan code alone: x is {'x',
    // 0x2D}, Alt+x is {0, 0x2D}.
    std::vector<KeyCode> want;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1b1" would
  // be one escape, not ESC and '1'.
  const Case cases[] = {
      {"digits of the setup", "2\r", {{'2', 0x03}, {0x0D, 0x1C}}},
      {"LF is Enter too", "\n", {{0x0D, 0x1C}}},
      {"letters and shift", "aZ", {{'a', 0x1E}, {'Z', 0x2C}}},
      {"symbols", "!?", {{'!', 0x02}, {'?', 0x35}}},
      {"space tab", " \t", {{' ', 0x39}, {0x09, 0x0F}}},
      {"DEL and BS are Backspace", "\x7f\x08", {{0x08, 0x0E}, {0x08, 0x0E}}},
      {"Ctrl+A, Ctrl+Z", "\x01\x1a", {{0x01, 0x1E}, {0x1A, 0x2C}}},
      {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 0x48}, {0, 0x50}, {0, 0x4D}, {0, 0x4B}}},
      {"application arrows", "\x1bOA\x1bOD", {{0, 0x48}, {0, 0x4B}}},
      {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", {{0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}, {0, 0x47}}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {{0, 0x52}, {0, 0x53}, {0, 0x49}, {0, 0x51}}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{0, 0x3B}, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}}},
      {"F5-F12 VT220", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {{0, 0x3F}, {0, 0x40}, {0, 0x44}, {0, 0x85}, {0, 0x86}}},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", {{0, 0x3B}, {0, 0x3F}}},
      {"Shift+F1 Ctrl+F12 Alt+F5", "\x1b[1;2P\x1b[24;5~\x1b[15;3~", {{0, 0x54}, {0, 0x8A}, {0, 0x6C}}},
      {"Ctrl+Left", "\x1b[1;5D", {{0, 0x73}}},
      {"Shift+Tab", "\x1b[Z", {{0, 0x0F}}},
      {"Alt+x Alt+1 Alt+X", "\x1bx\x1b" "1\x1bX", {{0, 0x2D}, {0, 0x78}, {0, 0x2D}}},
      {"double ESC is Esc then a lone Esc", "\x1b\x1b", {{0x1B, 0x01}, {0x1B, 0x01}}},
      {"lone ESC after the timeout", "\x1b", {{0x1B, 0x01}}},
      {"unknown sequence is dropped", "\x1b[99~x", {{'x', 0x2D}}},
      {"UTF-8 is skipped", "\xc3\xa9" "e", {{'e', 0x12}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAll(c.bytes), c.want) << c.name;
}

TEST(TerminalKeyParser, LoneEscWaitsForTheTimeoutButASequenceDoesNot) {
  TerminalKeyParser p;
  const Clock::time_point t{std::chrono::seconds(1)};
  p.Feed("\x1b", t);
  EXPECT_TRUE(p.Take(t + 5ms).empty());  // may be the start of a sequence
  // Exactly kEscTimeout after the byte already counts as expired.
  const auto keys = p.Take(t + TerminalKeyParser::kEscTimeout);
  ASSERT_EQ(keys.size(), 1u);
  // The outer parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(keys[0], (KeyCode{0x1B, 0x01}));

  // A sequence split across reads within the timeout is still one key.
  p.Feed("\x1b[", t + 1s);
  EXPECT_TRUE(p.Take(t + 1s + 5ms).empty());
  p.Feed("1", t + 1s + 10ms);
  p.Feed("5~", t + 1s + 20ms);
  // Asked at the very moment of the last read: the final '~' completes the key, so no timeout is
  // needed.
  const auto f5 = p.Take(t + 1s + 20ms);
  ASSERT_EQ(f5.size(), 1u);
  EXPECT_EQ(f5[0], (KeyCode{0, 0x3F}));

  // ESC then '[' typed slowly: Esc, then the bracket.
  p.Feed("\x1b[", t + 2s);
  const auto slow = p.Take(t + 2s + TerminalKeyParser::kEscTimeout);
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0], (KeyCode{0x1B, 0x01}));
  EXPECT_EQ(slow[1], (KeyCode{'[', 0x1A}));
}

TEST(TerminalKeyParser, ARunawaySequenceDoesNotSwallowInput) {
  // Parameters without an end: dropped once too long to be a key, then typing goes on.
  TerminalKeyParser p;
  const Clock::time_point t{std::chrono::seconds(1)};
  p.Feed("\x1b[" + std::string(40, '1'), t);
  EXPECT_TRUE(p.Take(t).empty());
  // Only 1 ms later, so it is the length and not the timeout that ends the sequence. Were it still
  // open, 'q' would be taken as its final byte and lost.
  p.Feed("q", t + 1ms);
  const auto keys = p.Take(t + 1ms);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (KeyCode{'q', 0x10}));
}

TEST(TerminalKeyParser, TheTerminalsAnswersAreNoKeys) {
  // Answers that come after the asker stopped waiting: none of their bytes is a key.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<KeyCode> want;
  };
  // Keys typed right after an answer must survive, such as the '1' behind the final 'c'.
  // Beginnings shared with keys are told apart by what follows: ESC P alone is Alt+P, and ESC [
  // alone gives two keys, but ESC [ ? with parameters gives none.
  const Case cases[] = {
      {"device attributes with sixels", "\x1b[?63;1;2;4;6;9;15;16;22;28c1", {{'1', 0x02}}},
      {"kitty's graphics answer", "\x1b_Gi=31;OK\x1b\\2", {{'2', 0x03}}},
      {"sixel geometry and registers", "\x1b[?2;0;1000;1000S\x1b[?1;0;256S", {}},
      {"cell and window size", "\x1b[6;20;9t\x1b[4;800;1080t", {}},
      {"mode report", "\x1b[?2026;2$y", {}},
      {"a report string", "\x1bP1$r0m\x1b\\\x1b]11;rgb:0000/0000/0000\x07", {}},
      {"keys around them", "\x1b[A\x1b[?62;c\x1b[B", {{0, 0x48}, {0, 0x50}}},
      {"Alt+P is still a key", "\x1bP", {{0, 0x19}}},
      {"an answer cut off is dropped, not Esc", "\x1b[?63;1;2", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAll(c.bytes), c.want) << c.name;

  // An answer split across reads, within the timeout.
  TerminalKeyParser p;
  const Clock::time_point t{std::chrono::seconds(1)};
  p.Feed("\x1b_Gi=31;O", t);
  EXPECT_TRUE(p.Take(t + 5ms).empty());
  p.Feed("K\x1b\\3", t + 10ms);
  const auto keys = p.Take(t + 10ms);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (KeyCode{'3', 0x04}));
}

TEST(BiosKey, ModifiedKeysFollowTheBiosTables) {
  using bioskey::Cursor;
  using bioskey::Function;
  using bioskey::Typing;
  const KeyModifiers none, shift{true, false, false}, ctrl{false, true, false}, alt{false, false, true};
  EXPECT_EQ(Function(1, none), (KeyCode{0, 0x3B}));
  EXPECT_EQ(Function(10, shift), (KeyCode{0, 0x5D}));
  EXPECT_EQ(Function(1, ctrl), (KeyCode{0, 0x5E}));
  EXPECT_EQ(Function(10, alt), (KeyCode{0, 0x71}));
  // F1 to F10 have consecutive codes, 0x3B to 0x44; F11 does not continue them.
  EXPECT_EQ(Function(11, none), (KeyCode{0, 0x85}));
  EXPECT_EQ(Function(12, alt), (KeyCode{0, 0x8C}));
  EXPECT_EQ(Cursor(pc::scan::Left, ctrl), (KeyCode{0, 0x73}));
  EXPECT_EQ(Cursor(pc::scan::PgDn, ctrl), (KeyCode{0, 0x76}));
  EXPECT_EQ(Cursor(pc::scan::Del, alt), (KeyCode{0, 0xA3}));
  EXPECT_EQ(Typing('q', true, none), (KeyCode{'Q', 0x10}));
  // Ctrl keeps the low five bits of a letter: 0x71 becomes 0x11.
  EXPECT_EQ(Typing('q', false, ctrl), (KeyCode{0x11, 0x10}));
  EXPECT_EQ(Typing('q', false, alt), (KeyCode{0, 0x10}));
  EXPECT_EQ(Typing('0', false, alt), (KeyCode{0, 0x81}));
  EXPECT_EQ(Typing('=', false, alt), (KeyCode{0, 0x83}));
  EXPECT_EQ(Typing('3', true, none), (KeyCode{'#', 0x04}));
  EXPECT_EQ(Typing('/', true, none), (KeyCode{'?', 0x35}));
  // The same character as Esc; only the scan code, 0x1A against 0x01, separates them.
  EXPECT_EQ(Typing('[', false, ctrl), (KeyCode{0x1B, 0x1A}));
  EXPECT_EQ(Typing('\r', false, ctrl), (KeyCode{0x0A, 0x1C}));
  EXPECT_EQ(Typing('\b', false, ctrl), (KeyCode{0x7F, 0x0E}));
  EXPECT_EQ(Typing('\t', true, none), (KeyCode{0, 0x0F}));
  EXPECT_EQ(Typing(0x1B, false, none), (KeyCode{0x1B, 0x01}));
  // A combination without a key gives an empty optional, not a zero KeyCode.
  EXPECT_EQ(Typing(',', false, alt), std::nullopt);
}

}  // namespace
}  // namespace host

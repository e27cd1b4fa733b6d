// What the terminal speaks, asked of the terminal itself: its device attributes (4 among them:
// sixels), kitty's graphics query, the cell and window size in pixels, and the sixel limits
// (graphics geometry and colour registers). The device attributes go last: every terminal
// answers them, in order, so their answer means that all the others have come.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace host {

struct TerminalAnswers {
  bool answered = false;  // the device attributes came back
  bool sixels = false;    // 4 among them
  bool kitty = false;     // kitty's graphics query was answered OK
  int cellW = 0, cellH = 0;          // pixels of a cell (CSI 16 t)
  int textW = 0, textH = 0;          // pixels of the text area (CSI 14 t)
  int sixelMaxW = 0, sixelMaxH = 0;  // the largest sixel picture the terminal allows
  int colourRegisters = 0;           // sixel colour registers
};

// The queries, in one piece. Kitty's is left out where the terminal would print it (TERM=linux).
std::string TerminalQueries(bool withKitty);

// Reads answers from the front of `in`: what is taken is erased from it; bytes that are no
// answer (keys typed meanwhile) are moved to *typed, and an answer cut off at the end is left
// in `in` for more to come. True once the device attributes' answer has been read.
bool TakeAnswers(std::string* in, TerminalAnswers* a, std::string* typed);

// Asks the terminal: writes the queries to outFd and reads inFd (which must be in a mode
// without echo, one byte at a time) until the answer to the device attributes or the timeout.
TerminalAnswers AskTerminal(int outFd, int inFd, bool withKitty, std::chrono::milliseconds timeout, std::string* typed);

// The length of a terminal's answer (a report, not a key) at the front of `p`: a control
// sequence with a private marker or intermediate bytes, or whose final byte no key uses; a
// device control, application program command or operating system command string. 0 when `p`
// does not start with one; -1 when it may, but is not complete yet.
long AnswerLength(std::string_view p);

}  // namespace host

// Key scripts: what a person would type, and when, in virtual time from power-on.
//   1 2 <Esc>        keys: one character types that key; <Name> is a named key, <011B> a BIOS
//                    code (scan:char in hex, as in the trace)
//   @1500ms @12s     wait until that virtual time from power-on (exact to the picosecond:
//                    @1.000000000001s)
//   +250ms +2s       wait that much longer
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/frame.h"

namespace host {

struct ScriptedKey {
  pc::Picos time;
  pc::KeyCode key;
};

// Parses a script; on error returns false with a message naming the token and its position.
bool ParseKeyScript(std::string_view script, std::vector<ScriptedKey>* keys, std::string* error);

// The script that types these keys at their times ("@1.25s 2 @3.5s 1"): parsed again it gives
// the same keys, to the picosecond.
std::string KeyScriptOf(const std::vector<ScriptedKey>& keys);

}  // namespace host

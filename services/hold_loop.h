// The hold loop: a picture or a text stands for HoldCount + 1 passes of 10 ms.
#pragma once

#include <cstdint>

// LoopIndex from 0 to HoldCount, 10 ms a pass, each pass with an escape poll (releasing `held`
// on escape) or without.
void HoldLoop(bool poll, std::uint8_t held);

// The show's one record of program-wide variables, in declaration order. It lives in the
// program's data segment in emulated memory, so BIOS and DOS calls can point into it.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "state/pascal_string.h"

// A far pointer as the runtime stores it: offset, then segment.
struct FarPtr {
  std::uint16_t ofs;
  std::uint16_t seg;
  bool IsNil() const { return ofs == 0 && seg == 0; }
};

// One star of the starfield: offset from the centre at the reference scale, and the scale.
struct Star {
  std::int16_t x;
  std::int16_t y;
  std::int16_t z;
};

struct DemoState {
  String255 AnswerText;           // the monitor answer as a one-character text
  FarPtr PageA;                   // first off-screen page (allocation and page segment)
  FarPtr PageB;                   // second off-screen page
  std::uint16_t VideoMemoryKB;    // video memory reported by the VBE; later a plain counter
  std::uint16_t DotTextLength;    // length of the text last turned into the DotTextMap
  std::uint16_t DotColumn;        // column cursor of the DotTextMap builder
  std::uint16_t WobbleRowPhase;
  std::uint16_t SavedRowPhase;    // the copper scenes keep their saved bar phase here
  std::uint16_t WobbleColumnPhase;
  std::uint16_t SavedColumnPhase;
  char LastKey;                   // the last key read by the setup or an escape poll
  std::uint8_t MonitorKind;       // 1 colour, 0 mono
  std::uint8_t SpeedClass;        // 1 Slow, 2 Medium, 3 Fast
  std::uint8_t PalRed;
  std::uint8_t PalGreen;
  std::uint8_t PalBlue;
  std::uint8_t ScratchByte;       // display code, monitor answer, picture bytes, WobbleStep
  std::uint8_t CircleCounter;     // greetings rings
  std::uint16_t HoldCount;        // the loop bound the running scene picked by SpeedClass
  std::uint16_t LoopIndex;        // main loop counter; BarPhase in the copper scenes
  std::uint16_t InnerIndex;       // second loop counter
  std::int16_t PosX;
  std::int16_t PosY;
  std::uint16_t FrameIndex;
  std::int16_t CurtainRow;        // loop word of the rolling curtain
  std::int16_t RingIndex;         // loop words of the greetings rings
  std::int16_t RingDot;
  std::int16_t RingStep;
  std::int16_t ConversionError;   // written by the conversion of the monitor answer, never read
  pc::FileRec AssetFile;          // handles for neonlago.dat
  pc::FileRec AssetFile2;
  FarPtr BigFontBuffer;           // the 15872-byte BigFont glyph buffer while a font is loaded
  std::uint8_t DotTextMap[5][400];
  String255 ScrollText;           // text of the running dot-matrix scroller
  std::int16_t WaveTable[256];    // sine table, refilled by each scene that uses it
  std::uint8_t OuterWave[128];
  std::uint8_t InnerWave[128];    // CurtainWave in the copper curtain
  double ColumnPhase;             // real number (the runtime's 6-byte real holds 40 mantissa bits)
  std::uint8_t CubePalette[768];
  Star Stars[51];
  std::uint16_t StarSpeed[51];
  std::uint8_t PageRowBuffer[320];
  std::uint8_t PictureRowBuffer[640];
  bool VesaPresent;
};

// The one DemoState, at the start of the program's data segment.
DemoState& Demo();
// Offset of a field inside the data segment, for calls that take a far address into it.
template <typename T>
std::uint16_t DataOffset(const T& field) {
  return static_cast<std::uint16_t>(reinterpret_cast<const std::uint8_t*>(&field) -
                                    reinterpret_cast<const std::uint8_t*>(&Demo()));
}
inline constexpr std::uint16_t kDemoStateOffset = 0;
// Zeroes the DemoState (start-up; tests call it after PowerOn).
void ResetDemoState();

#include "driver/setup.h"

#include <string>

#include "display/vesa.h"
#include "platform/pc.h"
#include "state/demo_state.h"

void StartUp() {
  // The runtime's console, keyboard, wait, heap and reals come with the machine; the program's
  // globals start at zero.
  ResetDemoState();
  pc::DOS().Randomize();
  pc::DOS().ClrScr();
}

const char* DisplayName(std::uint8_t code) {
  switch (code) {
    case 0x01: return "Monochrom display";
    case 0x02: return "CGA - Color";
    case 0x04: return "EGA - Color";
    case 0x05: return "EGA - Mono";
    case 0x06: return "PGA - Color";
    case 0x07: return "VGA - Mono";
    case 0x08: return "VGA - Color";
    case 0x0A: return "MCGA - Digital Color";
    case 0x0B: return "MCGA - Mono";
    case 0x0C: return "MCGA - Color";
    default: return "Unknown";
  }
}

namespace {

// INT 10h AX=1A00h: the active display code comes back in BL. A BIOS without the service
// leaves BL as it was.
void ReadDisplayCode() {
  DemoState& s = Demo();
  s.ScratchByte = 0;
  pc::Regs r;
  r.ax = 0x1A00;
  r.bx = s.ScratchByte;
  pc::Intr10(r);
  s.ScratchByte = r.bl();
}

void AskSpeedClass() {
  DemoState& s = Demo();
  pc::DOS().Write("Choose:");
  // A key without a character comes as 0, then its scan code; each is tested as typed.
  for (;;) {
    s.LastKey = pc::DOS().ReadKey();
    pc::Charge(pc::Cost::Instr, 8);
    if (s.LastKey == '1') s.SpeedClass = 1;
    if (s.LastKey == '2') s.SpeedClass = 2;
    if (s.LastKey == '3') s.SpeedClass = 3;
    if (s.LastKey == '1' || s.LastKey == '2' || s.LastKey == '3') break;
  }
}

void AskMonitorKind() {
  DemoState& s = Demo();
  pc::DOS().Write("Choose:");
  for (;;) {
    s.LastKey = pc::DOS().ReadKey();
    s.AnswerText.Assign(std::string_view(&s.LastKey, 1));
    std::uint16_t errorPos = 0;
    s.ScratchByte = static_cast<std::uint8_t>(pc::DOS().Val(s.AnswerText.View(), &errorPos));
    s.ConversionError = static_cast<std::int16_t>(errorPos);
    pc::Charge(pc::Cost::Instr, 6);
    if (s.ScratchByte == 1) s.MonitorKind = 1;
    if (s.ScratchByte == 2) s.MonitorKind = 0;
    if (s.ScratchByte == 1 || s.ScratchByte == 2) break;
  }
}

// The refusals: the prompt line ends, the message, an empty line, exit code 0.
[[noreturn]] void Refuse(const char* cp437Message) {
  pc::DOS().WriteLn();
  pc::DOS().WriteLn(cp437Message);
  pc::DOS().WriteLn();
  pc::DOS().Halt(0);
}

}  // namespace

void SetupScreen() {
  pc::Dos& dos = pc::DOS();
  DemoState& s = Demo();
  dos.WriteLn("VELDRAN CREW - NEON LAGOON - Setup");
  dos.WriteLn();
  dos.WriteLn("Your Computer Speed:");
  dos.WriteLn("1. Slow   (386 DX 40)");
  dos.WriteLn("2. Medium (486 DLC/DX 40)");
  dos.WriteLn("3. Fast   (486 DX2 66 or better)");
  AskSpeedClass();
  dos.WriteLn();
  dos.WriteLn();

  dos.Write("Monitor : ");
  ReadDisplayCode();
  dos.WriteLn(DisplayName(s.ScratchByte));
  // Only a VGA is good enough; the report does not stop the program, the VESA check does.
  if (s.ScratchByte != 0x07 && s.ScratchByte != 0x08) dos.WriteLn("System reqired VGA! Sorry...");
  dos.WriteLn();
  dos.WriteLn("Your monitor:");
  dos.WriteLn("1. Color");
  dos.WriteLn("2. Mono");
  AskMonitorKind();

  s.VesaPresent = VesaDetect();
  if (!s.VesaPresent) Refuse("Nincs VESA driver bet\x94ltve!");
  // TotalMemory counts 64 KB blocks; in KB it wraps at 64 MB, so the test is on the blocks.
  const std::uint16_t blocks = VesaTotalMemory();
  s.VideoMemoryKB = static_cast<std::uint16_t>(blocks * 64u);
  if (blocks < 8) Refuse("A VGA k\xA0rty\xA0n nincs el\x82g mem\xA2ria! (512Kb)");
  // Both answers given and the card accepted: the speed class is known from here on.
  pc::Marker("speed " + std::to_string(s.SpeedClass));
}

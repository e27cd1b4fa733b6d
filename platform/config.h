// What hardware the emulated PC has. Tests and the command line fill it in; the show never sees it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pc {

struct Config {
  std::string machine = "auto";      // a profile name, or "auto": the one the setup's answer names
  std::string startProfile = "486dx40";  // the profile in force until an "auto" switch
  bool vesaPresent = true;
  std::uint32_t vesaMemoryKB = 1024;  // video memory the VBE reports (TotalMemory = KB / 64)
  std::uint16_t vesaGranularityKB = 64;
  std::uint8_t displayCode = 0x08;    // INT 10h AX=1A00h active display (08h: VGA, colour)
  bool displayCombinationSupported = true;
  std::uint32_t timeOfDaySeconds = 12 * 3600;  // time of day at power-on
  std::string dosDirectory = ".";     // the host folder that is DOS's current directory
  // Files DOS finds in its current directory under their name, though on the host they lie
  // elsewhere: name -> host path (the asset file the host chose, say).
  std::map<std::string, std::string> dosFiles;
  bool liveKeyboard = false;          // keys may arrive from a person: waits for keys never give up
  // For testing odd BIOSes: the status AH of 4F00h and the signature it writes.
  std::uint8_t vbeInfoStatus = 0x00;
  std::string vbeSignature = "VESA";
};

}  // namespace pc

// neonlagoon-assets unpack: any bytes as neonlago.dat. What unpack accepts, pack gives back
// byte for byte.
#include <filesystem>

#include "assets/regions.h"
#include "fuzz/fuzz_util.h"
#include "tools/assets/files.h"
#include "tools/assets/pack.h"

// Unpacks the input into a fresh folder, packs that folder with default options and compares the
// result with the input. A refusal by unpack ends the run early; one by pack is a fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dat = nlfuzz::Scratch() + "/in.dat";
  const std::string dir = nlfuzz::Scratch() + "/unpacked";
  // The scratch folder lasts as long as the process, so a folder left by the input before would
  // fail the refusal check below.
  std::filesystem::remove_all(dir);
  nlfuzz::WriteFile(dat, data, size);
  try {
    assettool::Unpack(dat, dir);
  } catch (const assettool::ToolError& e) {
    nlfuzz::ExpectOneLine(e.what(), "unpack");
    // Refused before anything was written.
    nlfuzz::Expect(!std::filesystem::exists(dir), "unpack refused the file but left a folder");
    return 0;
  }
  nlfuzz::Expect(size >= assets::kAssetFileSize, "unpack took a short file");
  std::vector<std::uint8_t> again;
  try {
    again = assettool::PackBytes(dir, {});
  } catch (const assettool::ToolError& e) {
    nlfuzz::Fault(std::string("pack refused what unpack wrote: ") + e.what());
  }
  // Sizes first: the loop below indexes again up to the input's size.
  nlfuzz::Expect(again.size() == size, "unpack and pack changed the size");
  for (std::size_t i = 0; i < size; ++i)
    if (again[i] != data[i]) nlfuzz::Fault("unpack and pack changed byte " + std::to_string(i));
  return 0;
}

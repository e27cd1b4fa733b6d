// neonlagoon-assets pack: a folder made by unpack in which one file is replaced by the input's
// bytes. The first byte picks the file (the manifest, one of the images, or a tail file) and
// pack's options; an empty rest removes the file. The chunk CRCs of a PNG are set right, so that
// the fuzzer's changes reach libpng's decoder rather than stop at its CRC check.
#include <zlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets/regions.h"
#include "fuzz/fuzz_util.h"
#include "tools/assets/files.h"
#include "tools/assets/generate.h"
#include "tools/assets/pack.h"

namespace {

struct Folder {
  std::string dir;
  std::vector<std::string> names;                   // manifest, the images, the tail
  std::vector<std::vector<std::uint8_t>> pristine;  // as unpack wrote them
};

const Folder& Unpacked() {
  static const Folder folder = [] {
    Folder f;
    // A file with a tail, so that the manifest names one.
    std::vector<std::uint8_t> dat = assettool::GenerateDefault();
    dat.insert(dat.end(), {'t', 'a', 'i', 'l'});
    const std::string path = nlfuzz::Scratch() + "/default.dat";
    assettool::WriteFileAtomic(path, dat);
    f.dir = nlfuzz::Scratch() + "/folder";
    assettool::Unpack(path, f.dir);
    f.names.push_back(assettool::kManifestName);
    std::set<std::string> images;
    for (const auto& r : assets::Regions()) {
      const std::string name = assettool::ImageFileName(r.number);
      if (images.insert(name).second) f.names.push_back(name);
    }
    f.names.push_back(assettool::kTailName);
    for (const std::string& n : f.names) f.pristine.push_back(assettool::ReadFileBytes(f.dir + "/" + n));
    return f;
  }();
  return folder;
}

void FixPngCrcs(std::vector<std::uint8_t>& png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                 (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (length > png.size() - at - 12) break;
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, png.data() + at + 4, length + 4));
    std::uint8_t* c = png.data() + at + 8 + length;
    c[0] = static_cast<std::uint8_t>(crc >> 24);
    c[1] = static_cast<std::uint8_t>(crc >> 16);
    c[2] = static_cast<std::uint8_t>(crc >> 8);
    c[3] = static_cast<std::uint8_t>(crc);
    at += 12 + length;
  }
}

}  // namespace

// With NL_FUZZ_WRITE_SEEDS=DIR, the folder's files as inputs into DIR: the seed corpus.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const Folder& f = Unpacked();
  if (const char* seeds = std::getenv("NL_FUZZ_WRITE_SEEDS")) {
    for (std::size_t i = 0; i < f.names.size(); ++i) {
      std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(i)};
      seed.insert(seed.end(), f.pristine[i].begin(), f.pristine[i].end());
      nlfuzz::WriteFile(std::string(seeds) + "/" + f.names[i], seed.data(), seed.size());
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Folder& f = Unpacked();
  const std::size_t which = (data[0] & 0x0F) % f.names.size();
  assettool::PackOptions options;
  options.shared = std::array{assettool::SharedChoice::Refuse, assettool::SharedChoice::Picture,
                              assettool::SharedChoice::Palette, assettool::SharedChoice::Refuse}[(data[0] >> 4) & 3];
  options.round_levels = (data[0] & 0x40) != 0;
  const std::string path = f.dir + "/" + f.names[which];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) {
    std::filesystem::remove(path);
  } else {
    if (f.names[which].ends_with(".png")) FixPngCrcs(bytes);
    nlfuzz::WriteFile(path, bytes.data(), bytes.size());
  }
  try {
    const std::vector<std::uint8_t> dat = assettool::PackBytes(f.dir, options);
    nlfuzz::Expect(dat.size() >= assets::kAssetFileSize, "pack made a short file");
  } catch (const assettool::ToolError& e) {
    nlfuzz::ExpectOneLine(e.what(), "pack");
  }
  nlfuzz::WriteFile(path, f.pristine[which].data(), f.pristine[which].size());
  return 0;
}

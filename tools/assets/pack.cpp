/*
 * Converts between an asset file and a directory of indexed PNG images with a manifest. Unpack
 * writes the regions out, storing a picture's palette inside its PNG; PackBytes walks the same
 * region table to reverse this, and Pack writes the result. What the images cannot carry, the
 * never-read bytes and a tail after the last region, goes through the manifest. Palette levels
 * have 6 bits in the asset file and 8 in a PNG, and a level that would not survive the change is
 * refused unless rounding is asked for.
 */
#include "tools/assets/pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "assets/regions.h"
#include "tools/assets/files.h"

namespace assettool {

using assets::Region;
using assets::RegionKind;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsSharedByte(std::uint32_t offset) {
  for (const auto& s : assets::kSharedBytes)
    if (s.offset == offset) return true;
  return false;
}

// Reads 768 bytes from the pointer, so the caller must have a full palette there. A shared byte of
// 200 gives level 200 & 63 = 8, and so 32 in the PNG.
std::vector<Rgb8> PaletteToPlte(const std::uint8_t* bytes) {
  std::vector<Rgb8> plte(256);
  for (std::size_t i = 0; i < 256; ++i) {
    // The DAC keeps the low six bits of a level (only the shared byte can hold more).
    plte[i] = {Level6To8(bytes[3 * i] & 63), Level6To8(bytes[3 * i + 1] & 63), Level6To8(bytes[3 * i + 2] & 63)};
  }
  return plte;
}

// Colours for looking at only: packing takes the pixel indices of fonts and the stencil and
// ignores their palettes. Font indices other than the four set below stay on the grey ramp, so
// stray values remain visible.
std::vector<Rgb8> PreviewPalette(RegionKind kind) {
  std::vector<Rgb8> plte(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    plte[static_cast<std::size_t>(i)] = {v, v, v};
  }
  if (kind == RegionKind::Font) {
    plte[0] = {0, 0, 0};
    plte[1] = {0, 0, 130};
    plte[2] = {150, 210, 255};
    plte[254] = {255, 255, 255};
  } else {  // stencil: the windows bright, everything else the dark stencil
    for (auto& e : plte) e = {24, 24, 40};
    plte[2] = {255, 255, 255};
  }
  return plte;
}

// Wording for the manifest and for errors. Palettes that belong to a picture fall to the default;
// region 9 stands alone and has its own name.
const char* Describe(const Region& r) {
  switch (r.number) {
    case 1: return "font A";
    case 2: return "font B";
    case 3: return "title picture";
    case 5: return "cube backdrop";
    case 7: return "wobble picture";
    case 9: return "starfield palette";
    case 10: return "stencil";
    case 11: return "second picture";
    case 13: return "scroll picture";
    case 15: return "surprise picture";
    case 17: return "greetings banner";
    default: return "palette";
  }
}

// Tries first and looks afterwards: when the name exists already, a directory, or a link to one,
// is accepted as it is. Parent directories are not made.
void MakeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw ToolError(dir + ": exists and is not a directory");
  }
  throw ToolError(dir + ": cannot create the directory: " + std::strerror(errno));
}

// The palette levels of region n, checked: a level above 63 cannot be written to a PNG palette
// and back, except on the shared byte, where it is the picture's pixel.
void CheckLevels(const std::string& path, const std::vector<std::uint8_t>& dat, const Region& r) {
  for (std::uint32_t i = 0; i < r.size; ++i) {
    const std::uint32_t at = r.offset + i;
    if (dat[at] > 63 && !IsSharedByte(at)) {
      static const char* kChannel[3] = {"red", "green", "blue"};
      throw ToolError(path + ": region " + std::to_string(r.number) + " palette entry " + std::to_string(i / 3) + " " +
                      kChannel[i % 3] + " level is " + std::to_string(dat[at]) + " at offset " + std::to_string(at) +
                      "; DAC levels are 0..63");
    }
  }
}

}  // namespace

// A longer file is accepted, and Unpack saves the surplus as the tail. The minimum size lets
// callers index the regions without further checks.
std::vector<std::uint8_t> LoadAssetFile(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < assets::kAssetFileSize)
    throw ToolError(path + ": " + std::to_string(bytes.size()) + " bytes; an asset file needs at least " +
                    std::to_string(assets::kAssetFileSize));
  return bytes;
}

// Scales 0..63 to 0..255 and rounds: 32 becomes 130 and 63 becomes 255.
std::uint8_t Level6To8(std::uint8_t v6) { return static_cast<std::uint8_t>((v6 * 255 + 31) / 63); }

int Level8To6Rounded(std::uint8_t v8) { return (v8 * 63 + 127) / 255; }

// Accepts just the 64 values that Level6To8 produces, by converting back and comparing: 130 gives
// 32, while 131 comes back as 130 and so gives -1.
int Level8To6(std::uint8_t v8) {
  const int v6 = Level8To6Rounded(v8);
  return Level6To8(static_cast<std::uint8_t>(v6)) == v8 ? v6 : -1;
}

// A picture's palette has no file of its own, so the picture's name is returned for it; the
// recursion ends there, as a picture is not a palette.
std::string ImageFileName(int region) {
  const Region& r = assets::RegionNo(region);
  if (r.kind == RegionKind::Palette) {
    const int pic = assets::PictureOfPalette(region);
    if (pic != 0) return ImageFileName(pic);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%s.png", r.number, r.name);
  return buf;
}

// Glyph 33, the A, lands in the cell at x = 16, y = 32. The font runs down the columns, the sheet
// along the rows. Cells after the last glyph keep index 0.
IndexedPng FontToSheet(const std::uint8_t* font) {
  IndexedPng sheet;
  sheet.width = 256;
  sheet.height = 64;
  sheet.pixels.assign(256 * 64, 0);
  sheet.palette = PreviewPalette(RegionKind::Font);
  for (int g = 0; g < assets::kGlyphCount; ++g) {
    const int cx = (g % 16) * 16, cy = (g / 16) * 16;
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 16; ++row)
        sheet.pixels[static_cast<std::size_t>((cy + row) * 256 + cx + col)] = font[g * 256 + col * 16 + row];
  }
  return sheet;
}

// The reverse of FontToSheet. It does not check the size, so the sheet must be 256 x 64, which
// PackBytes has ReadRegionImage ensure. Pixels in cells after the last glyph are ignored.
void SheetToFont(const IndexedPng& sheet, std::uint8_t* font) {
  for (int g = 0; g < assets::kGlyphCount; ++g) {
    const int cx = (g % 16) * 16, cy = (g / 16) * 16;
    for (int col = 0; col < 16; ++col)
      for (int row = 0; row < 16; ++row)
        font[g * 256 + col * 16 + row] = sheet.pixels[static_cast<std::size_t>((cy + row) * 256 + cx + col)];
  }
}

// Palette levels are checked before anything is written, so a file refused for them leaves no
// directory behind. The manifest is written last, after the files it names.
void Unpack(const std::string& dat_path, const std::string& dir) {
  const std::vector<std::uint8_t> dat = LoadAssetFile(dat_path);
  for (const Region& r : assets::Regions())
    if (r.kind == RegionKind::Palette) CheckLevels(dat_path, dat, r);

  MakeDirectory(dir);
  std::ostringstream manifest;
  manifest << "neonlagoon-assets unpack 1\n"
           << "# Unpacked from " << dat_path << ". `neonlagoon-assets pack` reads the images named below\n"
           << "# and the never-read and tail lines; the region lines are for reading.\n"
           << "# region  offset   size  kind     image\n";
  for (const Region& r : assets::Regions()) {
    char line[160];
    std::snprintf(line, sizeof line, "region %2d %7u %6u %-8s %s  (%s)\n", r.number, r.offset, r.size,
                  assets::KindName(r.kind), ImageFileName(r.number).c_str(),
                  r.kind == RegionKind::Palette && assets::PictureOfPalette(r.number) != 0 ? "its palette"
                                                                                          : Describe(r));
    manifest << line;
    const std::string path = Join(dir, ImageFileName(r.number));
    const std::uint8_t* bytes = dat.data() + r.offset;
    switch (r.kind) {
      case RegionKind::Font: WritePng(path, FontToSheet(bytes)); break;
      case RegionKind::Picture:
      case RegionKind::Stencil: {
        IndexedPng img;
        img.width = r.width;
        img.height = r.height;
        img.pixels.assign(bytes, bytes + r.size);
        img.palette = r.palette != 0 ? PaletteToPlte(dat.data() + assets::RegionNo(r.palette).offset)
                                     : PreviewPalette(r.kind);
        WritePng(path, img);
        break;
      }
      case RegionKind::Palette:
        // A picture's palette goes into the picture's PNG, whose name it shares; writing a swatch
        // here would overwrite that image.
        if (assets::PictureOfPalette(r.number) == 0) {
          IndexedPng swatch;  // 16 x 16 cells of 8 pixels, entry n at cell (n mod 16, n div 16)
          swatch.width = swatch.height = 128;
          swatch.pixels.resize(128 * 128);
          for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
              swatch.pixels[static_cast<std::size_t>(y * 128 + x)] = static_cast<std::uint8_t>((y / 8) * 16 + x / 8);
          swatch.palette = PaletteToPlte(bytes);
          WritePng(path, swatch);
        }
        break;
    }
  }
  manifest << "# Bytes that no reader takes, kept so that pack gives the same file back.\n";
  // int{} makes the value print as a number; a uint8_t would print as a character.
  for (std::uint32_t at : assets::kNeverReadBytes) manifest << "never-read " << at << " " << int{dat[at]} << "\n";
  if (dat.size() > assets::kAssetFileSize) {
    WriteFileAtomic(Join(dir, kTailName),
                    std::span<const std::uint8_t>(dat.data() + assets::kAssetFileSize, dat.size() - assets::kAssetFileSize));
    manifest << "# Bytes after the last region, never read.\ntail " << kTailName << "\n";
  }
  const std::string text = manifest.str();
  WriteFileAtomic(Join(dir, kManifestName), std::span<const std::uint8_t>(
                                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

struct Manifest {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> never_read;
  std::string tail;
};

// Skips blank lines, comments and region lines, and refuses entries it does not know, so a
// mistyped word is reported rather than dropped.
Manifest ReadManifest(const std::string& dir) {
  const std::string path = Join(dir, kManifestName);
  if (!FileExists(path)) throw ToolError(path + ": missing; pack reads a directory made by unpack");
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  Manifest m;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + " line " + std::to_string(number);
    if (number == 1) {
      if (line != "neonlagoon-assets unpack 1") throw ToolError(where + ": not a neonlagoon-assets manifest");
      continue;
    }
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#' || key == "region") continue;
    if (key == "never-read") {
      // Wide and signed, so that values such as 256 or -1 are read as written and can be quoted in
      // the error. rest catches surplus words.
      long long at = -1, value = -1;
      std::string rest;
      if (!(words >> at >> value) || (words >> rest)) throw ToolError(where + ": expected `never-read OFFSET VALUE`");
      bool known = false;
      // Only listed offsets are taken, which keeps the manifest from changing other bytes of the
      // regions.
      for (std::uint32_t n : assets::kNeverReadBytes) known = known || n == at;
      if (!known) throw ToolError(where + ": " + std::to_string(at) + " is not a never-read byte");
      if (value < 0 || value > 255) throw ToolError(where + ": value " + std::to_string(value) + " is not a byte");
      m.never_read.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint8_t>(value));
    } else if (key == "tail") {
      if (!(words >> m.tail) || m.tail.find('/') != std::string::npos)
        throw ToolError(where + ": expected `tail FILE` with a file in the same directory");
    } else {
      throw ToolError(where + ": unknown entry `" + key + "`");
    }
  }
  // An empty file never enters the loop, so the first-line check cannot catch it.
  if (number == 0) throw ToolError(path + ": empty");
  return m;
}

// The size is checked here because the callers copy pixels without looking at it again. A width of
// 0 skips this for the lone palette, whose swatch may have any size.
IndexedPng ReadRegionImage(const std::string& path, const Region& r, int width, int height) {
  if (!FileExists(path))
    throw ToolError(path + ": missing (region " + std::to_string(r.number) + ", " + Describe(r) + ")");
  IndexedPng img = ReadPng(path);
  if (width == 0) return img;  // only its palette counts
  if (img.width != width || img.height != height)
    throw ToolError(path + ": " + std::to_string(img.width) + "x" + std::to_string(img.height) + " pixels; region " +
                    std::to_string(r.number) + " (" + Describe(r) + ") needs " + std::to_string(width) + "x" +
                    std::to_string(height));
  return img;
}

// The palette of an image as 768 bytes of 6-bit levels.
std::vector<std::uint8_t> PlteToPalette(const std::string& path, const IndexedPng& img, int region,
                                        const PackOptions& options) {
  if (img.palette.size() != 256)
    throw ToolError(path + ": palette has " + std::to_string(img.palette.size()) + " entries; region " +
                    std::to_string(region) + " needs all 256");
  std::vector<std::uint8_t> out(768);
  static const char* kChannel[3] = {"red", "green", "blue"};
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t v8[3] = {img.palette[i].r, img.palette[i].g, img.palette[i].b};
    for (int c = 0; c < 3; ++c) {
      int v6 = Level8To6(v8[c]);
      if (v6 < 0) {
        if (!options.round_levels) {
          // Finds the level on the other side of the value for the message: 131 lies between 130
          // (level 32) and 134 (level 33). The ends 0 and 255 are exact and never come here, so
          // other stays in 0..63.
          const int lo = Level8To6Rounded(v8[c]);
          const int other = Level6To8(static_cast<std::uint8_t>(lo)) < v8[c] ? lo + 1 : lo - 1;
          const int a = std::min(lo, other), b = std::max(lo, other);
          throw ToolError(path + ": palette entry " + std::to_string(i) + " " + kChannel[c] + " " +
                          std::to_string(v8[c]) + " is not a 6-bit DAC level (nearest: " +
                          std::to_string(Level6To8(static_cast<std::uint8_t>(a))) + " = " + std::to_string(a) + ", " +
                          std::to_string(Level6To8(static_cast<std::uint8_t>(b))) + " = " + std::to_string(b) +
                          "); use --round-levels to round");
        }
        v6 = Level8To6Rounded(v8[c]);
      }
      out[3 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v6);
    }
  }
  return out;
}

}  // namespace

// Works in memory and throws at the first thing that does not fit. Regions come first, then the
// never-read bytes, then the tail.
std::vector<std::uint8_t> PackBytes(const std::string& dir, const PackOptions& options) {
  const Manifest manifest = ReadManifest(dir);
  std::vector<std::uint8_t> dat(assets::kAssetFileSize, 0);
  for (const Region& r : assets::Regions()) {
    const std::string path = Join(dir, ImageFileName(r.number));
    std::uint8_t* out = dat.data() + r.offset;
    switch (r.kind) {
      case RegionKind::Font: SheetToFont(ReadRegionImage(path, r, 256, 64), out); break;
      case RegionKind::Stencil: {
        const IndexedPng img = ReadRegionImage(path, r, r.width, r.height);
        std::copy(img.pixels.begin(), img.pixels.end(), out);
        break;
      }
      case RegionKind::Picture: {
        const IndexedPng img = ReadRegionImage(path, r, r.width, r.height);
        const std::vector<std::uint8_t> pal = PlteToPalette(path, img, r.palette, options);
        const Region& pr = assets::RegionNo(r.palette);
        std::copy(pal.begin(), pal.end(), dat.begin() + pr.offset);
        // Last: the picture, whose last pixel shares its byte with the palette's first level.
        const std::uint8_t pixel = img.pixels.back(), red = pal[0];
        // A pixel above 63 agrees when its low six bits, which the DAC keeps, equal the red level:
        // pixel 200 fits red 8. The byte then stays 200, so a file unpacked with it gets the same
        // byte back.
        const bool agree = pixel == red || (pixel > 63 && (pixel & 63) == red);
        std::copy(img.pixels.begin(), img.pixels.end(), out);
        if (!agree) {
          if (options.shared == SharedChoice::Refuse)
            throw ToolError(path + ": last pixel (" + std::to_string(r.width - 1) + ", " + std::to_string(r.height - 1) +
                            ") is index " + std::to_string(pixel) + " but palette entry 0 has red level " +
                            std::to_string(red) + "; the file keeps both in one byte (offset " +
                            std::to_string(pr.offset) + "): choose with --shared=picture or --shared=palette");
          // The copy above has left the pixel in this byte. Choosing the palette replaces it and
          // so changes the picture's bottom right pixel.
          dat[pr.offset] = options.shared == SharedChoice::Picture ? pixel : red;
        }
        break;
      }
      case RegionKind::Palette:
        // A picture's palette is written along with its picture; writing it again here would undo
        // the choice made for the shared byte.
        if (assets::PictureOfPalette(r.number) == 0) {
          const IndexedPng img = ReadRegionImage(path, r, 0, 0);
          const std::vector<std::uint8_t> pal = PlteToPalette(path, img, r.number, options);
          std::copy(pal.begin(), pal.end(), out);
        }
        break;
    }
  }
  // Set after the regions, so these values win over what an image put there; of two lines for one
  // offset the later counts.
  for (const auto& [at, value] : manifest.never_read) dat[at] = value;
  if (!manifest.tail.empty()) {
    const std::string path = Join(dir, manifest.tail);
    if (!FileExists(path)) throw ToolError(path + ": missing (named by the manifest's tail line)");
    const std::vector<std::uint8_t> tail = ReadFileBytes(path);
    dat.insert(dat.end(), tail.begin(), tail.end());
  }
  return dat;
}

void Pack(const std::string& dir, const std::string& out_path, const PackOptions& options) {
  // Finished before the output is touched, so a failed pack leaves an existing file as it was.
  const std::vector<std::uint8_t> dat = PackBytes(dir, options);
  WriteFileAtomic(out_path, dat);
}

}  // namespace assettool

// neonlagoon-assets: makes, unpacks, packs and checks the show's asset file neonlago.dat.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "assets/regions.h"
#include "nl_version.h"
#include "tools/assets/check.h"
#include "tools/assets/files.h"
#include "tools/assets/generate.h"
#include "tools/assets/icon.h"
#include "tools/assets/pack.h"

namespace {

// The tool failed while working: bad input, or a read or write that went wrong. Both catch blocks
// at the end of main return it.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Kept apart from kExitError so that a script can tell a check that ran and found a bad row from
// one that could not run.
constexpr int kExitUnsuitable = 3;

}  // namespace

// Options bind to locals while the command line is declared, parsing fills them in, and then one
// branch does the work.
int main(int argc, char** argv) {
  CLI::App app{"Makes, unpacks, packs and checks neonlago.dat, the asset file of Neon Lagoon.", "neonlagoon-assets"};
  app.set_version_flag("--version", std::string("neonlagoon-assets ") + NL_VERSION);
  // A call without a subcommand becomes a parse error and so exits with 2. The dispatch chain
  // below relies on this and has no final else.
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 done, 1 bad input or a failed read or write (one line on stderr), 2 bad command line,\n"
      "3 check found a region that does not suit its scene.");

  // Several subcommands bind to the same three strings. That works because a run carries out a
  // single subcommand, so just one set of bindings is filled.
  std::string out_path, dat_path, dir;
  auto* generate = app.add_subcommand("generate", "Write the default asset file (1295488 bytes, the same on every run).");
  generate->add_option("OUT", out_path, "File to write, e.g. neonlago.dat")->required();

  auto* unpack = app.add_subcommand(
      "unpack", "Write every region of DAT into DIR as an indexed PNG, plus manifest.txt.");
  unpack->add_option("DAT", dat_path, "Asset file to read")->required();
  unpack->add_option("DIR", dir, "Directory to write (made if missing)")->required();
  unpack->footer(
      "Fonts become 256x64 sheets of 16x16 glyphs (codes 32..93 in reading order), pictures keep their size\n"
      "with their palette as the PNG palette (6-bit levels scaled to 8 bits), the starfield palette becomes\n"
      "a 16x16 swatch and the stencil a 320x200 image in which index 2 marks the windows.");

  std::string shared = "refuse";
  bool round_levels = false;
  auto* pack = app.add_subcommand("pack", "Build an asset file from a directory made by unpack.");
  pack->add_option("DIR", dir, "Directory with manifest.txt and the region images")->required();
  pack->add_option("OUT", out_path, "Asset file to write")->required();
  // IsMember rejects other words during parsing, so in the dispatch below the last arm of the
  // conditional stands for "refuse" alone.
  pack->add_option("--shared", shared,
                   "When a picture's last pixel and its palette's entry 0 red level (one byte in the file)\n"
                   "disagree: `picture` keeps the pixel, `palette` keeps the red level")
      ->check(CLI::IsMember({"refuse", "picture", "palette"}));
  pack->add_flag("--round-levels", round_levels,
                 "Round 8-bit palette levels to the nearest 6-bit DAC level instead of refusing them");

  auto* check = app.add_subcommand("check", "Print, region by region, whether DAT suits the scenes that read it.");
  check->add_option("DAT", dat_path, "Asset file to check")->required();

  int icon_size = 0;
  auto* icon = app.add_subcommand("icon", "Write a SIZE x SIZE PNG icon cut from the title picture of DAT.");
  icon->add_option("DAT", dat_path, "Asset file to read")->required();
  // These are the limits MakeIcon tests too. Testing them here makes a size such as 8 a usage
  // error with exit code 2, where MakeIcon's ToolError would give 1.
  icon->add_option("SIZE", icon_size, "Width and height in pixels")
      ->required()
      ->check(CLI::Range(assettool::kMinIconSize, assettool::kMaxIconSize));
  icon->add_option("OUT", out_path, "PNG file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions as well. exit() prints the text and returns
    // 0 for those; its various nonzero codes all become kExitUsage.
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  try {
    // A subcommand converts to true when it was given on the command line.
    if (*generate) {
      assettool::WriteFileAtomic(out_path, assettool::GenerateDefault());
    } else if (*unpack) {
      assettool::Unpack(dat_path, dir);
    } else if (*pack) {
      assettool::PackOptions options;
      options.round_levels = round_levels;
      options.shared = shared == "picture"   ? assettool::SharedChoice::Picture
                       : shared == "palette" ? assettool::SharedChoice::Palette
                                             : assettool::SharedChoice::Refuse;
      assettool::Pack(dir, out_path, options);
    } else if (*icon) {
      // MakeIcon indexes the bytes by region offset without testing their length, so they must
      // come from LoadAssetFile, which does. The temporary vector lives until the full expression
      // ends, which covers the call.
      const assettool::RgbImage image = assettool::MakeIcon(assettool::LoadAssetFile(dat_path), icon_size);
      assettool::WriteRgbPng(out_path, image.width, image.height, image.rgb);
    } else if (*check) {
      // Plain ReadFileBytes, unlike the icon branch: the bytes reach CheckAssets without
      // LoadAssetFile's length check.
      const auto dat = assettool::ReadFileBytes(dat_path);
      const auto rows = assettool::CheckAssets(dat);
      // The whole table is printed before the rows are tested, so a bad first row does not hide
      // the rest.
      std::fputs(assettool::FormatCheckTable(dat_path, rows).c_str(), stdout);
      for (const auto& row : rows)
        if (!row.ok) return kExitUnsuitable;
    }
  } catch (const assettool::ToolError& e) {
    std::fprintf(stderr, "neonlagoon-assets: %s\n", e.what());
    return kExitError;
  } catch (const std::exception& e) {
    // Anything other than a ToolError is marked as internal, but the exit code stays 1.
    std::fprintf(stderr, "neonlagoon-assets: internal error: %s\n", e.what());
    return kExitError;
  }
  return 0;
}

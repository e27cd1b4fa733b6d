// Which neonlago.dat the installed program plays, decided before the PC is switched on: the file
// named by --assets, else the first of the current folder (where the show always looked), the
// user's data folder and the installed one that has it. DOS then finds that file under the
// show's name, in every power-on of the run (the scene keys, the child that measures the length).
#pragma once

#include <string>
#include <vector>

#include "host/common/options.h"

namespace host {

struct AssetPlaces {
  std::string given;                // --assets FILE, or empty
  std::vector<std::string> folders;  // where to look for neonlago.dat, in order; "" is the current folder
};

// The places of this program: the user's data folder ($XDG_DATA_HOME/neonlagoon, by default
// ~/.local/share/neonlagoon), the installed folder beside this executable (share/neonlagoon
// under the prefix it was installed to, also when that is not the prefix it was built for) and
// the one of the prefix it was built for.
AssetPlaces ThisProgramsAssetPlaces(const std::string& given, const char* xdgDataHome, const char* home,
                                    const std::string& executable);

// The file to play, made absolute; empty with a one-line *error when there is none.
std::string FindAssetFile(const AssetPlaces& places, std::string* error);

// Looks the file up for these options and hands it to DOS; false with a one-line *error.
bool ChooseAssetFile(Options* options, std::string* error);

}  // namespace host

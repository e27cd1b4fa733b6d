#include "host/desktop/asset_file.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "assets/regions.h"
#include "platform/printable.h"

// The installed folder of the prefix the program was built for, and the same folder relative to
// the folder of the installed executable.
#ifndef NL_DATADIR
#define NL_DATADIR "/usr/local/share/neonlagoon"
#endif
#ifndef NL_BINDIR_TO_DATADIR
#define NL_BINDIR_TO_DATADIR "../share/neonlagoon"
#endif

namespace host {

namespace fs = std::filesystem;

namespace {

std::string ExecutablePath() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Two names of one folder, as far as the host can tell.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

std::string Shown(const std::string& folder) { return folder.empty() ? "the current folder" : pc::Printable(folder); }

}  // namespace

AssetPlaces ThisProgramsAssetPlaces(const std::string& given, const char* xdgDataHome, const char* home,
                                    const std::string& executable) {
  AssetPlaces places;
  places.given = given;
  places.folders.push_back("");
  // A relative XDG_DATA_HOME is no setting (the base directory rules): the default then.
  if (xdgDataHome && fs::path(xdgDataHome).is_absolute()) {
    places.folders.push_back((fs::path(xdgDataHome) / "neonlagoon").string());
  } else if (home && *home) {
    places.folders.push_back((fs::path(home) / ".local/share/neonlagoon").string());
  }
  std::vector<std::string> installed;
  if (!executable.empty())
    installed.push_back((fs::path(executable).parent_path() / NL_BINDIR_TO_DATADIR).lexically_normal().string());
  installed.push_back(NL_DATADIR);
  for (const std::string& folder : installed) {
    bool known = false;
    for (const std::string& f : places.folders) known = known || (!f.empty() && SameFolder(f, folder));
    if (!known) places.folders.push_back(folder);
  }
  return places;
}

std::string FindAssetFile(const AssetPlaces& places, std::string* error) {
  std::error_code ec;
  if (!places.given.empty()) {
    const fs::path p = places.given;
    if (fs::is_directory(p, ec)) {
      *error = "--assets " + pc::Printable(places.given) + " is a folder; name the asset file in it";
      return {};
    }
    if (!fs::exists(p, ec)) {
      *error = "--assets " + pc::Printable(places.given) + ": no such file";
      return {};
    }
    return fs::absolute(p, ec).string();
  }
  // The first place that has the name takes it: a file there that is short, bad or unreadable
  // gets the show's own run-time error, as it always did in the current folder.
  for (const std::string& folder : places.folders) {
    const fs::path p = fs::path(folder.empty() ? "." : folder) / assets::kAssetFileName;
    if (fs::exists(p, ec)) return fs::absolute(p, ec).lexically_normal().string();
  }
  std::string list;
  for (std::size_t i = 0; i < places.folders.size(); ++i) {
    if (i) list += i + 1 == places.folders.size() ? " or " : ", ";
    list += Shown(places.folders[i]);
  }
  *error = std::string("no ") + assets::kAssetFileName + " in " + list + "; name one with --assets FILE";
  return {};
}

bool ChooseAssetFile(Options* options, std::string* error) {
  const AssetPlaces places =
      ThisProgramsAssetPlaces(options->assets, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ExecutablePath());
  const std::string file = FindAssetFile(places, error);
  if (file.empty()) return false;
  options->machine.dosFiles[assets::kAssetFileName] = file;
  return true;
}

}  // namespace host

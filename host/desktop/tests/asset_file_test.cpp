// Where the program looks for neonlago.dat, in order, from its environment and its own path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/desktop/asset_file.h"

namespace {

namespace fs = std::filesystem;

// The installed folder of the prefix the build is for.
const std::string kBuiltFor = NL_DATADIR;
// The same folder relative to a program installed in prefix/bin.
std::string Beside(const std::string& prefix) {
  return (fs::path(prefix) / "bin" / NL_BINDIR_TO_DATADIR).lexically_normal().string();
}

TEST(AssetPlaces, CurrentFolderThenTheUsersThenTheInstalledOnes) {
  const fs::path prefix = fs::path(kBuiltFor).parent_path().parent_path();  // .../share/neonlagoon
  const struct {
    const char* name;
    const char* xdg;
    const char* home;
    std::string executable;
    std::vector<std::string> folders;
  } cases[] = {
      {"XDG_DATA_HOME set", "/data", "/home/u", (prefix / "bin/neonlagoon").string(),
       {"", "/data/neonlagoon", kBuiltFor}},
      {"XDG_DATA_HOME unset: ~/.local/share", nullptr, "/home/u", (prefix / "bin/neonlagoon").string(),
       {"", "/home/u/.local/share/neonlagoon", kBuiltFor}},
      {"a relative XDG_DATA_HOME is no setting", "data", "/home/u", (prefix / "bin/neonlagoon").string(),
       {"", "/home/u/.local/share/neonlagoon", kBuiltFor}},
      {"no home and no XDG_DATA_HOME: no user folder", nullptr, "", (prefix / "bin/neonlagoon").string(),
       {"", kBuiltFor}},
      {"installed under another prefix: its own folder first", "/data", "/home/u", "/opt/nl/bin/neonlagoon",
       {"", "/data/neonlagoon", Beside("/opt/nl"), kBuiltFor}},
      {"no executable path: the prefix's folder alone", "/data", "/home/u", "", {"", "/data/neonlagoon", kBuiltFor}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::AssetPlaces p = host::ThisProgramsAssetPlaces("", c.xdg, c.home, c.executable);
    EXPECT_EQ(p.folders, c.folders);
  }
}

}  // namespace

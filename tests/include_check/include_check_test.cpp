// The include check on this tree (no fault), on small made-up trees with one fault planted in
// each, and on this tree with two rooms' order swapped.
#include "tests/include_check/include_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using include_check::Check;
using include_check::Levels;

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(IncludeCheck, ThisTreeHasNoUpwardIncludeAndNoCircle) {
  const std::vector<std::string> problems = Check(NL_SOURCE_DIR, include_check::TreeRooms());
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// Swapped, the display and the asset readers include each other the wrong way round.
TEST(IncludeCheck, ThisTreeWithTwoRoomsSwappedFails) {
  Levels levels = include_check::TreeRooms();
  const auto level = [&](const std::string& room) {
    for (std::size_t i = 0; i < levels.size(); ++i)
      for (const std::string& r : levels[i])
        if (r == room) return i;
    ADD_FAILURE() << room << " is not a room";
    return std::size_t{0};
  };
  std::swap(levels[level("display/")], levels[level("assets/")]);
  const std::string problems = Joined(Check(NL_SOURCE_DIR, levels));
  EXPECT_NE(problems.find("assets/bigfont.cpp:"), std::string::npos) << problems;
  EXPECT_NE(problems.find(": includes display/mode13h.h, which stands above it (assets/ beneath display/)"),
            std::string::npos)
      << problems;
}

// A made-up tree under the temporary folder, removed at the end.
class Tree {
 public:
  explicit Tree(const std::map<std::string, std::string>& files) {
    static std::atomic<int> serial{0};
    root_ = fs::temp_directory_path() / ("nl-include-check-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(root_);
    for (const auto& [path, text] : files) {
      fs::create_directories((root_ / path).parent_path());
      std::ofstream(root_ / path) << text;
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Levels kFakeRooms = {{"low/"}, {"mid/"}, {"high/", "side/"}};

// A tree with every kind of include that is allowed: down, within a room, relative, tests of a
// room including it and a fixture of the tests beneath, and a header the build makes.
const std::map<std::string, std::string> kSoundTree = {
    {"low/a.h", "#pragma once\n"},
    {"low/a.cpp", "#include \"low/a.h\"\n#include <vector>\n"},
    {"low/tests/fixture.h", "#include \"low/a.h\"\n"},
    {"mid/b.h", "#include \"low/a.h\"\n"},
    {"mid/b.cpp", "#include \"b.h\"\n  #  include \"mid/c.h\"\n// #include \"high/d.h\"\n"},
    {"mid/c.h", "#pragma once\n"},
    {"mid/tests/b_test.cpp", "#include \"mid/b.h\"\n#include \"low/tests/fixture.h\"\n"},
    {"high/d.h", "#pragma once\n"},
    {"high/d.cpp", "#include \"mid/b.h\"\n#include \"low/a.h\"\n#include \"made_by_the_build.h\"\n"},
    {"side/e.cpp", "#include \"mid/c.h\"\n"},
    {"build/generated.cpp", "#include \"high/nothing.h\"\n"},
    {"notes.txt", "#include \"high/nothing.h\"\n"},
};

TEST(IncludeCheck, ASoundTreePasses) {
  const Tree tree(kSoundTree);
  const std::vector<std::string> problems = Check(tree.root(), kFakeRooms);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// One fault planted in the sound tree: a file added or replaced, and what the check says.
struct Planted {
  const char* name;
  std::map<std::string, std::string> files;
  std::vector<std::string> problems;
};

const Planted kPlanted[] = {
    {"an include of the room above",
     {{"low/a.cpp", "#include \"low/a.h\"\n#include \"mid/c.h\"\n"}},
     {"low/a.cpp:2: includes mid/c.h, which stands above it (low/ beneath mid/)"}},
    {"an include of the top room",
     {{"mid/c.h", "#pragma once\n#include \"high/d.h\"\n"}},
     {"mid/c.h:2: includes high/d.h, which stands above it (mid/ beneath high/)",
      "a circle of includes: high/d -> (high/d.cpp:1) mid/b -> (mid/b.cpp:2) mid/c -> (mid/c.h:2) high/d"}},
    {"an include of a room on the same level",
     {{"side/f.cpp", "#include \"high/d.h\"\n"}},
     {"side/f.cpp:1: includes high/d.h beside it (side/ and high/ stand side by side)"}},
    {"a circle within a room",
     {{"mid/c.h", "#pragma once\n#include \"mid/b.h\"\n"}},
     {"a circle of includes: mid/b -> (mid/b.cpp:2) mid/c -> (mid/c.h:2) mid/b"}},
    {"a circle of three units",
     {{"low/g.h", "#include \"low/h.h\"\n"}, {"low/h.h", "#include \"low/i.h\"\n"}, {"low/i.h", "#include \"low/g.h\"\n"}},
     {"a circle of includes: low/g -> (low/g.h:1) low/h -> (low/h.h:1) low/i -> (low/i.h:1) low/g"}},
    {"a unit that includes a file of the tests",
     {{"high/d.cpp", "#include \"mid/tests/b_test.cpp\"\n"}},
     {"high/d.cpp:1: includes mid/tests/b_test.cpp, a file of the tests"}},
    {"a test that includes a room above its own",
     {{"low/tests/a_test.cpp", "#include \"mid/b.h\"\n"}},
     {"low/tests/a_test.cpp:1: includes mid/b.h, which stands above it (low/ beneath mid/)"}},
    {"an include that names no file",
     {{"high/d.cpp", "#include \"mid/b.h\"\n#include \"mid/gone.h\"\n"}},
     {"high/d.cpp:2: includes \"mid/gone.h\", which names no file of the tree"}},
    {"a file outside every room",
     {{"loose/x.cpp", "#include \"low/a.h\"\n"}},
     {"loose/x.cpp: belongs to no room"}},
};

class IncludeCheckPlanted : public testing::TestWithParam<Planted> {};

TEST_P(IncludeCheckPlanted, IsReported) {
  std::map<std::string, std::string> files = kSoundTree;
  for (const auto& [path, text] : GetParam().files) files[path] = text;
  const Tree tree(files);
  EXPECT_EQ(Check(tree.root(), kFakeRooms), GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(Faults, IncludeCheckPlanted, testing::ValuesIn(kPlanted),
                         [](const testing::TestParamInfo<Planted>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// Units as rooms inside a folder's room: the machine above the folder's other parts, the BIOS
// above the machine; the folder's tests stand with the highest of them.
TEST(IncludeCheck, AUnitStandsBetweenItsFolderAndTheFolderAbove) {
  const Levels levels = {{"pc/"}, {"pc/machine"}, {"pc/bios/"}};
  const Tree tree({
      {"pc/frame.h", "#pragma once\n"},
      {"pc/machine.h", "#include \"pc/frame.h\"\n"},
      {"pc/machine.cpp", "#include \"pc/machine.h\"\n#include \"pc/bios/bios.h\"\n"},
      {"pc/bios/bios.h", "#include \"pc/machine.h\"\n"},
      {"pc/tests/bios_test.cpp", "#include \"pc/bios/bios.h\"\n"},
  });
  EXPECT_EQ(Check(tree.root(), levels),
            (std::vector<std::string>{
                "pc/machine.cpp:2: includes pc/bios/bios.h, which stands above it (pc/machine beneath pc/bios/)",
                "a circle of includes: pc/bios/bios -> (pc/bios/bios.h:1) pc/machine -> (pc/machine.cpp:2) pc/bios/bios"}));
}

}  // namespace

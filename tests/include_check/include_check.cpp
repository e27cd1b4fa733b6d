#include "tests/include_check/include_check.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace include_check {

const Levels& TreeRooms() {
  static const Levels kRooms = {
      // The emulated PC: its parts (frames, the configuration, memory, costs, the trace, keys,
      // code page 437, real numbers), the VGA card, the machine that holds them (the clock, the
      // CPU's memory and ports, the interrupt controller and the keyboard), the video BIOS and
      // DOS that run on it, and the PC they make together with the show's doors to it.
      {"platform/"},
      {"platform/vga/"},
      {"platform/machine"},
      {"platform/bios/"},
      {"platform/dos/"},
      {"platform/pc"},
      // The show: its state and the asset file's layout (a table the asset tool shares), the
      // drawing floor, the asset file's readers, the services every scene uses, the scenes, and
      // the sequence that plays them with the program's entry.
      {"state/", "assets/regions"},
      {"display/"},
      {"assets/"},
      {"services/"},
      {"effects/"},
      {"driver/"},
      // The asset tool, which makes the file the show reads.
      {"tools/"},
      // The editions: what every one shares, then the desktop and the web page.
      {"host/common/"},
      {"host/desktop/", "host/web/"},
      // What drives whole programs: fuzz targets, benchmarks, checks of the whole tree.
      {"fuzz/", "bench/", "tests/"},
  };
  return kRooms;
}

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string target;
  int line;
};

struct Place {
  std::string room;
  std::size_t level;
  bool test;
};

bool IsSource(const fs::path& p) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".inl", ".inc", ".c", ".cc", ".cpp"};
  return kExtensions.count(p.extension().string()) > 0;
}

bool SkippedFolder(const std::string& name) {
  return name.empty() || name[0] == '.' || name == "build" || name == "node_modules";
}

// The tree's C++ files, relative to root with '/', in sorted order.
std::vector<std::string> SourceFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      if (SkippedFolder(it->path().filename().string())) it.disable_recursion_pending();
    } else if (it->is_regular_file() && IsSource(it->path())) {
      files.push_back(it->path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The target of a line `#include "target"`, if the line is one.
std::optional<std::string> QuotedInclude(const std::string& line) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return std::nullopt;
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return std::nullopt;
  const std::size_t end = line.find('"', i + 1);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(i + 1, end - i - 1);
}

std::vector<Include> Includes(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (auto target = QuotedInclude(line)) out.push_back({*target, n});
  return out;
}

// "platform/machine.cpp" -> "platform/machine": the unit a file is part of.
std::string Unit(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

bool IsFolderRoom(const std::string& room) { return !room.empty() && room.back() == '/'; }

// Whether the room names the file (a folder it lies in, or its unit).
bool Holds(const std::string& room, const std::string& path) {
  return IsFolderRoom(room) ? path.compare(0, room.size(), room) == 0 : Unit(path) == room;
}

class Rooms {
 public:
  explicit Rooms(const Levels& levels) : levels_(levels) {}

  // The longest room that names the file; for a file in D/tests/, the highest room in or around D.
  std::optional<Place> Of(const std::string& path) const {
    const std::size_t tests = path.find("/tests/");
    if (tests != std::string::npos) {
      const std::string folder = path.substr(0, tests) + "/";
      std::optional<Place> best;
      ForEach([&](const std::string& room, std::size_t level) {
        const bool inside = room.compare(0, folder.size(), folder) == 0;
        const bool around = IsFolderRoom(room) && folder.compare(0, room.size(), room) == 0;
        if ((inside || around) && (!best || level > best->level)) best = Place{room, level, true};
      });
      return best;
    }
    std::optional<Place> best;
    ForEach([&](const std::string& room, std::size_t level) {
      if (Holds(room, path) && (!best || room.size() > best->room.size())) best = Place{room, level, false};
    });
    return best;
  }

 private:
  void ForEach(const std::function<void(const std::string&, std::size_t)>& f) const {
    for (std::size_t level = 0; level < levels_.size(); ++level)
      for (const std::string& room : levels_[level]) f(room, level);
  }
  const Levels& levels_;
};

// The unit graph's circles: Tarjan's strongly connected components, each of more than one unit
// reported as one shortest way round from its first unit.
class Circles {
 public:
  using Graph = std::map<std::string, std::map<std::string, std::string>>;  // unit -> unit -> where

  explicit Circles(const Graph& g) : g_(g) {
    for (const auto& [unit, edges] : g_)
      if (!index_.count(unit)) Connect(unit);
  }
  const std::vector<std::string>& Found() const { return found_; }

 private:
  void Connect(const std::string& v) {
    index_[v] = low_[v] = next_++;
    stack_.push_back(v);
    onStack_.insert(v);
    if (auto it = g_.find(v); it != g_.end()) {
      for (const auto& [w, where] : it->second) {
        if (!index_.count(w)) {
          Connect(w);
          low_[v] = std::min(low_[v], low_[w]);
        } else if (onStack_.count(w)) {
          low_[v] = std::min(low_[v], index_[w]);
        }
      }
    }
    if (low_[v] != index_[v]) return;
    std::set<std::string> component;
    std::string w;
    do {
      w = stack_.back();
      stack_.pop_back();
      onStack_.erase(w);
      component.insert(w);
    } while (w != v);
    if (component.size() > 1) found_.push_back(Describe(component));
  }

  // The shortest way from the component's first unit back to it, edge by edge with its include.
  std::string Describe(const std::set<std::string>& component) const {
    const std::string& start = *component.begin();
    std::map<std::string, std::string> came;  // unit -> the unit it was reached from
    std::vector<std::string> queue = {start};
    std::string last;
    for (std::size_t i = 0; i < queue.size() && last.empty(); ++i) {
      for (const auto& [w, where] : g_.at(queue[i])) {
        if (!component.count(w)) continue;
        if (w == start) {
          last = queue[i];
          break;
        }
        if (!came.count(w)) {
          came[w] = queue[i];
          queue.push_back(w);
        }
      }
    }
    std::vector<std::string> path = {last};
    while (path.back() != start) path.push_back(came.at(path.back()));
    std::reverse(path.begin(), path.end());
    path.push_back(start);
    std::string text = "a circle of includes: " + path[0];
    for (std::size_t i = 1; i < path.size(); ++i) text += " -> (" + g_.at(path[i - 1]).at(path[i]) + ") " + path[i];
    return text;
  }

  const Graph& g_;
  std::map<std::string, int> index_, low_;
  int next_ = 0;
  std::vector<std::string> stack_;
  std::set<std::string> onStack_;
  std::vector<std::string> found_;
};

}  // namespace

std::vector<std::string> Check(const fs::path& root, const Levels& levels) {
  std::vector<std::string> problems;
  const Rooms rooms(levels);
  const std::vector<std::string> files = SourceFiles(root);
  const std::set<std::string> known(files.begin(), files.end());
  std::set<std::string> topFolders;
  for (const std::string& file : files)
    if (const std::size_t slash = file.find('/'); slash != std::string::npos) topFolders.insert(file.substr(0, slash));
  Circles::Graph units;
  for (const std::string& file : files) {
    const std::optional<Place> from = rooms.Of(file);
    if (!from) {
      problems.push_back(file + ": belongs to no room");
      continue;
    }
    for (const Include& inc : Includes(root / file)) {
      const std::string where = file + ":" + std::to_string(inc.line);
      std::string target = inc.target;
      if (!known.count(target)) target = (fs::path(file).parent_path() / inc.target).lexically_normal().generic_string();
      if (!known.count(target)) {
        // A header the build makes (no folder of the tree in its name) is outside the rooms.
        const std::size_t slash = inc.target.find('/');
        if (slash != std::string::npos && topFolders.count(inc.target.substr(0, slash)))
          problems.push_back(where + ": includes \"" + inc.target + "\", which names no file of the tree");
        continue;
      }
      const std::optional<Place> to = rooms.Of(target);
      if (!to) continue;  // said once, for the file itself
      if (to->test && !from->test) {
        problems.push_back(where + ": includes " + target + ", a file of the tests");
      } else if (to->level > from->level) {
        problems.push_back(where + ": includes " + target + ", which stands above it (" + from->room +
                           " beneath " + to->room + ")");
      } else if (to->level == from->level && to->room != from->room) {
        problems.push_back(where + ": includes " + target + " beside it (" + from->room + " and " + to->room +
                           " stand side by side)");
      }
      if (Unit(target) != Unit(file)) units[Unit(file)].emplace(Unit(target), where);
    }
  }
  const Circles circles(units);
  problems.insert(problems.end(), circles.Found().begin(), circles.Found().end());
  return problems;
}

}  // namespace include_check

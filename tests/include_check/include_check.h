// The include check: the source tree's rooms in one order from the bottom up, and a reader of
// every #include "..." line that says where one points up, sideways or round in a circle.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace include_check {

// The rooms, one level a line from the bottom up. A room is a folder ("display/") or a unit
// ("platform/machine": its .h and .cpp); a file belongs to the longest room that names it. Rooms
// on one level stand side by side: neither includes the other.
using Levels = std::vector<std::vector<std::string>>;

// This tree's rooms.
const Levels& TreeRooms();

// Reads every C++ file under root (not in hidden folders, build folders or node_modules) and
// returns one line per fault, empty when there is none:
//  - a file that belongs to no room;
//  - an include that names no file of the tree but lies in one of its folders (a header the
//    build makes, named without a folder of the tree, is left alone);
//  - an include of a room above, or of another room on the same level;
//  - a unit that includes a test's file (a file in a tests/ folder);
//  - a circle of units (a .h and its .cpp are one unit), each named once.
// A file in D/tests/ stands with the highest room in or around D: the tests of a folder may
// include all of it and what lies beneath.
std::vector<std::string> Check(const std::filesystem::path& root, const Levels& levels);

}  // namespace include_check

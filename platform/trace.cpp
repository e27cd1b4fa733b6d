/*
 * Parses the trace's filter lists and prints its events. Both parsers walk a comma-separated list
 * the same way: empty words are skipped, and the first word they can't take ends the parse with
 * false and that word in *bad, while the output keeps what came before it. FileTracer then writes
 * each event it is given as one line, with no filtering of its own.
 */
#include "platform/trace.h"

#include <cstdlib>

namespace pc {

std::string TraceHex(unsigned v, int digits) {
  char buf[16];
  // The digit count is a minimum width: 5 with 2 digits gives "05", but 1234h with 2 digits still
  // gives "1234".
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

bool ParseTraceKinds(std::string_view list, std::uint32_t* mask, std::string* bad) {
  static constexpr struct {
    const char* name;
    TraceKind kind;
  } kNames[] = {{"scene", TraceKind::Scene}, {"marker", TraceKind::Marker}, {"exit", TraceKind::Exit},
                {"frame", TraceKind::Frame}, {"key", TraceKind::Key},       {"int10", TraceKind::Int10},
                {"out", TraceKind::Out},     {"in", TraceKind::In},         {"dos", TraceKind::Dos},
                {"mode", TraceKind::Mode}};
  *mask = 0;
  std::size_t pos = 0;
  // The <= ends the loop after the last word: for "key,in" pos goes 0, 4, 7, past the size of 6.
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view word = list.substr(pos, comma - pos);
    if (!word.empty()) {
      bool found = false;
      if (word == "all") {
        *mask = ~0u;
        found = true;
      }
      for (const auto& n : kNames) {
        if (word == n.name) {
          *mask |= static_cast<std::uint32_t>(n.kind);
          found = true;
        }
      }
      if (!found) {
        *bad = std::string(word);
        return false;
      }
    }
    pos = comma + 1;
  }
  return true;
}

bool ParseTracePorts(std::string_view list, std::set<std::uint16_t>* ports, std::string* bad) {
  ports->clear();
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string word(list.substr(pos, comma - pos));
    if (!word.empty()) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(word.c_str(), &end, 16);
      // Tested before the cast, which would turn 10000 into port 0.
      if (*end != '\0' || v > 0xFFFF) {
        *bad = word;
        return false;
      }
      ports->insert(static_cast<std::uint16_t>(v));
    }
    pos = comma + 1;
  }
  return true;
}

void FileTracer::Line(Picos t, std::string_view event, std::string_view fields) {
  std::fprintf(f_, "%llu %.*s%s%.*s\n", static_cast<unsigned long long>(t / 1'000'000),
               static_cast<int>(event.size()), event.data(), fields.empty() ? "" : " ",
               static_cast<int>(fields.size()), fields.data());
}

}  // namespace pc

// What every fuzz target shares: its verdicts, a scratch folder, files from bytes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace nlfuzz {

// The target found a fault: say which, and end as a crash does, so that the fuzzer keeps the
// input.
[[noreturn]] inline void Fault(const std::string& what) {
  std::fprintf(stderr, "fuzz target fault: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
inline void Expect(bool ok, const std::string& what) {
  if (!ok) Fault(what);
}

// A message for the user: one line, not empty, no control characters (a hostile file must not
// move the terminal's cursor or send it escape sequences through our messages).
inline bool OneLine(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}
inline void ExpectOneLine(std::string_view s, const char* who) {
  Expect(OneLine(s), std::string(who) + " gave a message that is not one printable line: \"" + std::string(s) + "\"");
}

// This process's scratch folder, in memory where /dev/shm is; removed when the process exits.
inline const std::string& Scratch() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* dir = [] {
    const char* base = std::getenv("NL_FUZZ_SCRATCH");
    std::string root = base ? base : (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    auto* d = new std::string(root + "/nl-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(*d);
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Scratch(), ec);
    });
    return d;
  }();
  return *dir;
}

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fault("cannot write the scratch file " + path);
  if (size && std::fwrite(data, 1, size, f) != size) Fault("cannot write the scratch file " + path);
  if (std::fclose(f) != 0) Fault("cannot write the scratch file " + path);
}

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace nlfuzz

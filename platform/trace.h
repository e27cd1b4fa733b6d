// The event trace: one line per event, "<virtual microseconds> <event> <fields>".
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "platform/frame.h"

namespace pc {

enum class TraceKind : std::uint32_t {
  Scene = 1u << 0,   // scene markers: "scene S3"
  Marker = 1u << 1,  // other markers: "speed 2", "profile 486dx40"
  Exit = 1u << 2,    // "exit 0", "error 100 ..."
  Frame = 1u << 3,   // "frame 91 13h"
  Key = 1u << 4,     // "key 011B typed|queued|lost|read"
  Int10 = 1u << 5,   // "int10 AX=4F02 BX=0101 ..."
  Out = 1u << 6,     // "outb 3C8 05", "outw 3D4 2813"
  In = 1u << 7,      // "inb 3DA 09"
  Dos = 1u << 8,     // "dos open neonlago.dat", "dos seek neonlago.dat 31745", "dos alloc 64000 8192"
  Mode = 1u << 9,    // "mode 13h"
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void Line(Picos t, std::string_view event, std::string_view fields) = 0;
};

// A number in upper-case hex of `digits` digits, as the trace's fields give ports, values and
// registers ("3DA", "0101").
std::string TraceHex(unsigned v, int digits);

// Parses "scene,frame,out" or "all"; returns false with the unknown word in *bad.
bool ParseTraceKinds(std::string_view list, std::uint32_t* mask, std::string* bad);
// Parses "3C8,3C9,3DA" (hex); empty means every port.
bool ParseTracePorts(std::string_view list, std::set<std::uint16_t>* ports, std::string* bad);

// Writes trace lines to a FILE.
class FileTracer : public Tracer {
 public:
  explicit FileTracer(std::FILE* f) : f_(f) {}
  void Line(Picos t, std::string_view event, std::string_view fields) override;

 private:
  std::FILE* f_;
};

}  // namespace pc

// DOS and the language runtime as the show uses them: console, keys, the millisecond wait,
// text to number, the random generator, the heap, files by name, program end, run-time errors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/video_bios.h"
#include "platform/machine.h"

namespace pc {

// Run-time error numbers, as DOS and the runtime number them.
namespace rterr {
inline constexpr int FileNotFound = 2, PathNotFound = 3, TooManyOpenFiles = 4, AccessDenied = 5,
                     InvalidHandle = 6, DiskReadError = 100, FileNotOpen = 103, HeapOverflow = 203,
                     InvalidPointer = 204;
}
const char* RunErrorName(int number);

// The program's segments: the data segment holds the program's global data; the heap lies above.
inline constexpr std::uint16_t kDataSeg = 0x1000;
inline constexpr std::uint16_t kHeapFirstSeg = 0x2000;
inline constexpr std::uint16_t kHeapEndSeg = 0xA000;

// A file variable as the runtime stores it in the program's data: a handle, a mode and the name.
// Plain data, so it can live in emulated memory; the open host files sit in DOS's own table.
struct FileRec {
  std::uint16_t handle;
  std::uint16_t mode;     // kFileClosed or kFileInput
  std::uint16_t recSize;  // records of one byte
  std::uint16_t reserved;
  char name[80];          // zero-terminated
};
inline constexpr std::uint16_t kFileClosed = 0xD7B0, kFileInput = 0xD7B1;

struct HeapBlock {
  std::uint16_t seg;
  std::uint16_t paragraphs;
  std::uint32_t bytes;
};

class Dos {
 public:
  Dos(Machine& m, VideoBios& bios) : m_(m), bios_(bios) {}
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Console, in code page 437 at the cursor, in the light grey attribute.
  void Write(std::string_view cp437);
  void WriteLn(std::string_view cp437 = {});
  void ClrScr();
  // Keys: ReadKey waits and returns one character (0 then the scan code for keys without one).
  char ReadKey();
  bool KeyPressed();
  // The millisecond wait.
  void Delay(std::uint16_t ms);
  // Text to a long integer: the value, and in *errorPos 0 or the position of the first bad
  // character.
  std::int32_t Val(std::string_view text, std::uint16_t* errorPos);
  // The random generator: a 32-bit linear congruence, seeded from the time of day.
  void Randomize();
  std::uint16_t Random(std::uint16_t n);
  std::uint32_t RandSeed() const { return seed_; }
  void SetRandSeed(std::uint32_t s) { seed_ = s; }

  // Heap: blocks handed out by segment (offset 0); a failed allocation is run-time error 203.
  std::uint16_t GetMem(std::uint32_t bytes);
  void FreeMem(std::uint16_t seg, std::uint32_t bytes);
  const std::map<std::uint16_t, HeapBlock>& Blocks() const { return blocks_; }
  std::uint32_t HeapFree() const;

  // Files by name in DOS's current directory.
  void Assign(FileRec& f, std::string_view name);
  void Reset(FileRec& f);            // open for reading; run-time error on failure
  bool TryReset(FileRec& f);         // the same with I/O checking off: false when it cannot open
  void Seek(FileRec& f, std::uint32_t pos);
  std::uint8_t ReadByte(FileRec& f);
  void BlockRead(FileRec& f, std::uint16_t seg, std::uint16_t off, std::uint16_t count);
  void Close(FileRec& f);
  std::size_t OpenFiles() const { return files_.size(); }

  // The runtime's Move: count bytes as REP MOVSW (and a MOVSB for an odd byte), safe for
  // overlapping ranges; outside main memory byte by byte across the bus.
  void Move(std::uint16_t srcSeg, std::uint16_t srcOfs, std::uint16_t dstSeg, std::uint16_t dstOfs,
            std::uint16_t count);

  // Program end.
  [[noreturn]] void Halt(int code);
  [[noreturn]] void Fail(int number, const std::string& what);
  // After a run-time error: text mode, keyboard unmasked, the report on the console.
  void ReportRunError(const RunError& e);

 private:
  void PutChar(std::uint8_t c);
  void Scroll();
  struct OpenFile {
    std::string name;
    std::FILE* host = nullptr;
    std::uint32_t pos = 0;
    std::uint32_t size = 0;
    std::int64_t lastSector = -1;  // DOS buffers: the 512-byte sector brought in last
    std::uint32_t hostPos = 0;     // where the host stream stands: seek only when it differs
  };
  void HostSeek(OpenFile& f);
  std::string HostPath(const std::string& name, std::string* why) const;
  OpenFile& Opened(FileRec& f, const char* what);
  void ChargeSectors(OpenFile& f, std::uint32_t from, std::uint32_t count);
  std::map<std::uint16_t, OpenFile> files_;
  Machine& m_;
  VideoBios& bios_;
  std::uint32_t seed_ = 0;
  int pendingScan_ = -1;  // ReadKey: scan code to return after a 0
  std::map<std::uint16_t, HeapBlock> blocks_;
};

}  // namespace pc

/*
 * Carries out the emulated program's DOS and runtime calls by charging virtual time to the Machine
 * and working on emulated memory, host file streams or its own tables. Console text takes two
 * routes: cell by cell into text memory, and as raw bytes to the machine's observers. A file
 * variable holds just a handle, mode and name, while the stream and position sit in files_ under
 * that handle, so Assign has to come before Reset, and Reset before Seek, reads or Close. Errors
 * leave as exceptions through Fail.
 */
#include "platform/dos/dos.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace pc {

const char* RunErrorName(int number) {
  switch (number) {
    case rterr::FileNotFound: return "file not found";
    case rterr::PathNotFound: return "path not found";
    case rterr::TooManyOpenFiles: return "too many open files";
    case rterr::AccessDenied: return "file access denied";
    case rterr::InvalidHandle: return "invalid file handle";
    case rterr::DiskReadError: return "disk read error";
    case rterr::FileNotOpen: return "file not open";
    case rterr::HeapOverflow: return "heap overflow error";
    case rterr::InvalidPointer: return "invalid pointer operation";
    default: return "run-time error";
  }
}

// --- Console --------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kTextBase = 0xB8000;
constexpr int kCols = 80, kRows = 25;
}  // namespace

void Dos::Scroll() {
  // Ascending order matters: the source is one row (160 bytes) ahead, so each byte is read before
  // the copy overwrites it.
  for (int i = 0; i < (kRows - 1) * kCols * 2; ++i)
    m_.PokeLinear(kTextBase + i, m_.PeekLinear(kTextBase + kCols * 2 + i));
  for (int c = 0; c < kCols; ++c) {
    m_.PokeLinear(kTextBase + ((kRows - 1) * kCols + c) * 2, 0x20);
    m_.PokeLinear(kTextBase + ((kRows - 1) * kCols + c) * 2 + 1, 0x07);
  }
  m_.Charge(Cost::VramWriteWord, kRows * kCols);
}

void Dos::PutChar(std::uint8_t c) {
  VideoBios bios(m_);
  int row = bios.CursorRow(), col = bios.CursorCol();
  switch (c) {
    case '\r': col = 0; break;
    case '\n': ++row; break;
    case '\b':
      if (col > 0) --col;
      break;
    case '\a': break;
    default:
      m_.PokeLinear(kTextBase + (row * kCols + col) * 2, c);
      m_.PokeLinear(kTextBase + (row * kCols + col) * 2 + 1, 0x07);
      m_.Charge(Cost::VramWriteWord);
      if (++col == kCols) {
        col = 0;
        ++row;
      }
      break;
  }
  // One character moves down by one row at most, so with the cursor on the screen at the start row
  // can only reach 25, and a single scroll is enough.
  if (row == kRows) {
    Scroll();
    row = kRows - 1;
  }
  bios.SetCursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
  m_.Charge(Cost::Instr, 30);
}

void Dos::Write(std::string_view cp437) {
  m_.Charge(Cost::Call);
  for (unsigned char c : cp437) PutChar(c);
  m_.ConsoleOutput(cp437);
}

void Dos::WriteLn(std::string_view cp437) {
  Write(cp437);
  PutChar('\r');
  PutChar('\n');
  m_.ConsoleOutput("\r\n");
}

void Dos::ClrScr() {
  m_.Charge(Cost::Call);
  for (int i = 0; i < kRows * kCols; ++i) {
    m_.PokeLinear(kTextBase + i * 2, 0x20);
    m_.PokeLinear(kTextBase + i * 2 + 1, 0x07);
  }
  m_.Charge(Cost::VramWriteWord, kRows * kCols);
  VideoBios(m_).SetCursor(0, 0);
  m_.ConsoleCleared();
}

// --- Keys -----------------------------------------------------------------------------------

char Dos::ReadKey() {
  m_.Charge(Cost::Call);
  // A key without a character takes two calls: F1, held as (0, 3Bh), gives 0 now and 3Bh on the
  // next call. -1 marks that nothing is owed.
  if (pendingScan_ >= 0) {
    const char c = static_cast<char>(pendingScan_);
    pendingScan_ = -1;
    return c;
  }
  const KeyCode k = m_.ReadKey();
  if (k.ch == 0) pendingScan_ = k.scan;
  return static_cast<char>(k.ch);
}

bool Dos::KeyPressed() {
  m_.Charge(Cost::Call);
  return pendingScan_ >= 0 || m_.KeyWaiting();
}

void Dos::Delay(std::uint16_t ms) {
  m_.Charge(Cost::Call);
  m_.Wait(static_cast<Picos>(ms) * 1'000'000'000ULL);
}

// Accepts leading blanks, one sign and decimal digits to the end of the text; a trailing blank
// counts as bad. Positions count from 1, so "12a" returns 0 with *errorPos 3.
std::int32_t Dos::Val(std::string_view text, std::uint16_t* errorPos) {
  m_.Charge(Cost::Call);
  std::int64_t v = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  const std::size_t digits = i;
  // The runtime's long integer: -2147483648..2147483647; the digit that leaves it is bad.
  const std::int64_t limit = neg ? std::int64_t{2147483648} : std::int64_t{2147483647};
  for (; i < text.size(); ++i) {
    // The limit is tested before the multiplication: with v = 214748364 the digit 7 passes, as
    // (2147483647 - 7) / 10 is 214748364, while 8 gives 214748363 and is refused. For a negative
    // number the limit is one higher, so 8 passes there.
    if (text[i] < '0' || text[i] > '9' || v > (limit - (text[i] - '0')) / 10) {
      *errorPos = static_cast<std::uint16_t>(i + 1);
      return 0;
    }
    v = v * 10 + (text[i] - '0');
    m_.Charge(Cost::Instr, 6);
  }
  if (i == digits) {  // nothing but blanks or a sign: the first position past them is bad
    *errorPos = static_cast<std::uint16_t>(i + 1);
    return 0;
  }
  *errorPos = 0;
  return static_cast<std::int32_t>(neg ? -v : v);
}

void Dos::Randomize() {
  // DOS get-time: hours, minutes, seconds and hundredths packed into the seed.
  m_.Charge(Cost::BiosCall);
  const std::uint32_t total = m_.TimeOfDayHundredths();
  const std::uint32_t hundredths = total % 100, s = (total / 100) % 60, mi = (total / 6000) % 60,
                      h = (total / 360000) % 24;
  // One byte per part, hours on top: 12:00:00.00 gives 0C000000h.
  seed_ = (((h << 8) | mi) << 16) | ((s << 8) | hundredths);
}

std::uint16_t Dos::Random(std::uint16_t n) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::Instr, 12);
  seed_ = seed_ * 134775813u + 1u;
  // Takes the seed as a fraction of 2^32 and scales it by n: seed 80000000h with n = 10 gives 5.
  // The result lies in 0..n-1, and is 0 for n = 0.
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(seed_) * n) >> 32);
}

// --- Heap -----------------------------------------------------------------------------------

std::uint16_t Dos::GetMem(std::uint32_t bytes) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::Instr, 60);
  const std::uint32_t paras = (bytes + 15) / 16;
  // First fit between the blocks in use.
  std::uint32_t candidate = kHeapFirstSeg;
  // blocks_ is ordered by segment, so candidate is the first paragraph past the blocks seen so
  // far. With blocks at 2000h (10h paragraphs) and 2040h, a request for 20h paragraphs moves to
  // 2010h and stops there, since its end, 2030h, is still below 2040h.
  for (const auto& [seg, b] : blocks_) {
    if (candidate + paras <= seg) break;
    candidate = std::max<std::uint32_t>(candidate, seg + b.paragraphs);
  }
  // A block may end exactly at kHeapEndSeg. Free space split into gaps that are each too small
  // fails too, so the message can report more bytes free than were asked for.
  if (candidate + paras > kHeapEndSeg) {
    Fail(rterr::HeapOverflow, "out of memory allocating " + std::to_string(bytes) + " bytes (" +
                                  std::to_string(HeapFree()) + " bytes free)");
  }
  const auto seg = static_cast<std::uint16_t>(candidate);
  // The size is kept as requested, not rounded, because FreeMem compares it with the caller's.
  blocks_[seg] = HeapBlock{seg, static_cast<std::uint16_t>(paras), bytes};
  if (m_.Tracing(TraceKind::Dos))
    m_.Trace(TraceKind::Dos, "dos", "alloc " + std::to_string(bytes) + " " + std::to_string(seg));
  return seg;
}

void Dos::FreeMem(std::uint16_t seg, std::uint32_t bytes) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::Instr, 40);
  auto it = blocks_.find(seg);
  if (it == blocks_.end() || it->second.bytes != bytes) {
    Fail(rterr::InvalidPointer, "release of a block that was not allocated (segment " + std::to_string(seg) +
                                    ", " + std::to_string(bytes) + " bytes)");
  }
  blocks_.erase(it);
  if (m_.Tracing(TraceKind::Dos))
    m_.Trace(TraceKind::Dos, "dos", "free " + std::to_string(bytes) + " " + std::to_string(seg));
}

std::uint32_t Dos::HeapFree() const {
  std::uint32_t used = 0;
  for (const auto& [seg, b] : blocks_) used += b.paragraphs;
  return (static_cast<std::uint32_t>(kHeapEndSeg - kHeapFirstSeg) - used) * 16;
}

// --- Files ----------------------------------------------------------------------------------

namespace {
std::string NameOf(const FileRec& f) { return std::string(f.name, strnlen(f.name, sizeof f.name)); }
constexpr std::uint16_t kFirstHandle = 5, kMaxHandles = 20;
}  // namespace

Dos::~Dos() {
  for (auto& [h, f] : files_) std::fclose(f.host);
}

void Dos::Assign(FileRec& f, std::string_view name) {
  m_.Charge(Cost::Call);
  std::memset(&f, 0, sizeof f);
  f.mode = kFileClosed;
  f.recSize = 128;
  // Names are cut to 79 bytes, so the last byte stays zero from the memset and ends the string.
  const std::size_t n = std::min(name.size(), sizeof f.name - 1);
  std::memcpy(f.name, name.data(), n);
}

std::string Dos::HostPath(const std::string& name, std::string* why) const {
  // DOS's current directory holds plain names only: no drive, no folder, no way out of it.
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
    *why = "not a file name of the current directory";
    return {};
  }
  const auto handed = m_.config().dosFiles.find(name);
  if (handed != m_.config().dosFiles.end()) return handed->second;
  return m_.config().dosDirectory + "/" + name;
}

bool Dos::TryReset(FileRec& f) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::DosOpen);
  if (f.mode == kFileInput) Close(f);
  std::string why;
  const std::string name = NameOf(f);
  const std::string path = HostPath(name, &why);
  if (path.empty()) return false;
  std::uint16_t handle = kFirstHandle;
  while (files_.count(handle)) ++handle;
  if (handle >= kMaxHandles) return false;
  // Only a plain file opens: a folder (or a device) of that name is no file DOS can read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::FILE* h = std::fopen(path.c_str(), "rb");
  if (!h) return false;
  std::fseek(h, 0, SEEK_END);
  const long size = std::ftell(h);
  std::fseek(h, 0, SEEK_SET);
  OpenFile of;
  of.name = name;
  of.host = h;
  // pos and hostPos start at 0, in step with the stream just rewound; a size that cannot be told
  // counts as 0, so the first byte read fails.
  of.size = size < 0 ? 0 : static_cast<std::uint32_t>(size);
  files_[handle] = of;
  f.handle = handle;
  f.mode = kFileInput;
  f.recSize = 1;
  if (m_.Tracing(TraceKind::Dos)) m_.Trace(TraceKind::Dos, "dos", "open " + name);
  return true;
}

void Dos::Reset(FileRec& f) {
  if (TryReset(f)) return;
  std::string why;
  const std::string name = NameOf(f);
  const std::string path = HostPath(name, &why);
  int err = rterr::FileNotFound;
  std::error_code ec;
  // A full handle table is tested first, as it stops a file from opening whatever its name. A name
  // HostPath refuses keeps FileNotFound, with the reason in the message.
  if (files_.size() >= kMaxHandles - kFirstHandle) {
    err = rterr::TooManyOpenFiles;
  } else if (!path.empty() && std::filesystem::exists(path, ec)) {
    err = rterr::AccessDenied;  // there, but a folder or not readable
    why = std::filesystem::is_directory(path, ec) ? "a directory" : "not readable";
  }
  Fail(err, "cannot open " + name + (why.empty() ? "" : " (" + why + ")"));
}

Dos::OpenFile& Dos::Opened(FileRec& f, const char* what) {
  // The mode is tested before the table because a closed FileRec still holds its old handle, which
  // may meanwhile belong to another file. The reference returned lasts until Close erases the
  // entry.
  auto it = f.mode == kFileInput ? files_.find(f.handle) : files_.end();
  if (it == files_.end()) Fail(rterr::FileNotOpen, std::string(what) + " " + NameOf(f) + ", which is not open");
  return it->second;
}

void Dos::Seek(FileRec& f, std::uint32_t pos) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::DosRead);
  OpenFile& of = Opened(f, "seek in");
  // DOS moves the pointer past the end without complaint; the next read fails.
  of.pos = pos;
  if (m_.Tracing(TraceKind::Dos)) m_.Trace(TraceKind::Dos, "dos", "seek " + of.name + " " + std::to_string(pos));
}

void Dos::HostSeek(OpenFile& f) {
  // Reading byte after byte keeps the two positions equal, so a sequential read costs no host
  // seek.
  if (f.hostPos == f.pos) return;
  std::fseek(f.host, static_cast<long>(f.pos), SEEK_SET);
  f.hostPos = f.pos;
}

void Dos::ChargeSectors(OpenFile& f, std::uint32_t from, std::uint32_t count) {
  if (count == 0) return;
  const std::int64_t first = from / 512, last = (from + count - 1) / 512;
  // Charges a miss for each sector that is not the one brought in last: 20 bytes from offset 500
  // touch sectors 0 and 1, and cost two misses after sector 7, but one after sector 0.
  for (std::int64_t s = first; s <= last; ++s) {
    if (s != f.lastSector) m_.Charge(Cost::DosSectorMiss);
    f.lastSector = s;
  }
}

std::uint8_t Dos::ReadByte(FileRec& f) {
  m_.Charge(Cost::DosRead);
  OpenFile& of = Opened(f, "read from");
  if (of.pos >= of.size) {
    Fail(rterr::DiskReadError, "read past the end of " + of.name + " at offset " + std::to_string(of.pos) +
                                   " (the file has " + std::to_string(of.size) + " bytes)");
  }
  ChargeSectors(of, of.pos, 1);
  HostSeek(of);
  const int c = std::fgetc(of.host);
  // hostPos follows the stream, while pos moves after the error test, so a failed read leaves the
  // program's position where it was.
  if (c != EOF) ++of.hostPos;
  if (c == EOF) Fail(rterr::DiskReadError, "read error in " + of.name + " at offset " + std::to_string(of.pos));
  ++of.pos;
  return static_cast<std::uint8_t>(c);
}

void Dos::BlockRead(FileRec& f, std::uint16_t seg, std::uint16_t off, std::uint16_t count) {
  m_.Charge(Cost::DosRead);
  OpenFile& of = Opened(f, "read from");
  // All or nothing: a request reaching past the end is an error and transfers no bytes. The sum is
  // made in 64 bits, since Seek accepts any position and a 32-bit sum could wrap.
  if (static_cast<std::uint64_t>(of.pos) + count > of.size) {
    Fail(rterr::DiskReadError, "read of " + std::to_string(count) + " bytes past the end of " + of.name +
                                   " at offset " + std::to_string(of.pos) + " (the file has " +
                                   std::to_string(of.size) + " bytes)");
  }
  ChargeSectors(of, of.pos, count);
  std::vector<std::uint8_t> buf(count);
  HostSeek(of);
  // Being set ahead of fread, this also covers a read that fails partway and leaves the stream at
  // an unknown place.
  of.hostPos = ~0u;  // after a block read, seek again before the next read
  if (count && std::fread(buf.data(), 1, count, of.host) != count)
    Fail(rterr::DiskReadError, "read error in " + of.name + " at offset " + std::to_string(of.pos));
  for (std::uint32_t i = 0; i < count; ++i)
    m_.PokeLinear(Linear(seg, static_cast<std::uint16_t>(off + i)), buf[i]);
  m_.Charge(Cost::RamMoveWord, (count + 1u) / 2u);
  of.pos += count;
  if (m_.Tracing(TraceKind::Dos))
    m_.Trace(TraceKind::Dos, "dos", "read " + of.name + " " + std::to_string(count));
}

void Dos::Close(FileRec& f) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::DosOpen);
  OpenFile& of = Opened(f, "close of");
  // Copied because erase destroys the entry that of refers to.
  const std::string name = of.name;
  std::fclose(of.host);
  files_.erase(f.handle);
  f.mode = kFileClosed;
  if (m_.Tracing(TraceKind::Dos)) m_.Trace(TraceKind::Dos, "dos", "close " + name);
}

// --- Memory moves ---------------------------------------------------------------------------

void Dos::Move(std::uint16_t srcSeg, std::uint16_t srcOfs, std::uint16_t dstSeg, std::uint16_t dstOfs,
               std::uint16_t count) {
  m_.Charge(Cost::Call);
  m_.Charge(Cost::Instr, 12);  // arguments, direction test, REP prologue
  std::uint8_t* src = m_.RamPointer(srcSeg, srcOfs, count);
  std::uint8_t* dst = m_.RamPointer(dstSeg, dstOfs, count);
  if (src != nullptr && dst != nullptr) {
    std::memmove(dst, src, count);
    m_.Charge(Cost::RamMoveWord, (count + 1u) / 2u);
    return;
  }
  // Video memory: byte by byte through the bus, in the direction that keeps an overlapping
  // source intact.
  const bool down = Linear(dstSeg, dstOfs) > Linear(srcSeg, srcOfs);
  // Moving 4 bytes up by one copies index 3, 2, 1, 0, so no source byte is overwritten before it
  // is read.
  for (std::uint16_t k = 0; k < count; ++k) {
    const auto i = static_cast<std::uint16_t>(down ? count - 1 - k : k);
    m_.Write8(dstSeg, static_cast<std::uint16_t>(dstOfs + i), m_.Read8(srcSeg, static_cast<std::uint16_t>(srcOfs + i)));
  }
}

// --- Program end ----------------------------------------------------------------------------

void Dos::Halt(int code) {
  if (m_.Tracing(TraceKind::Exit)) m_.Trace(TraceKind::Exit, "exit", std::to_string(code));
  throw ProgramEnd{code};
}

void Dos::Fail(int number, const std::string& what) {
  std::string msg = RunErrorName(number);
  msg += ": " + what;
  if (!m_.CurrentScene().empty()) msg += ", in scene " + m_.CurrentScene();
  throw RunError{number, msg};
}

void Dos::ReportRunError(const RunError& e) {
  Regs r;
  // AH = 0 sets the video mode and AL = 3 picks 80x25 text. It has to come before WriteLn, which
  // writes to text memory whatever mode the program left.
  r.ax = 0x0003;
  bios_.Int10(r);
  // Clears bit 1 of the interrupt mask, the keyboard's line; while it is set, Machine::DeliverKey
  // drops arriving keys.
  m_.Out8(0x21, static_cast<std::uint8_t>(m_.In8(0x21) & 0xFD));
  WriteLn("Runtime error " + std::to_string(e.number) + ": " + e.message);
  if (m_.Tracing(TraceKind::Exit)) {
    m_.Trace(TraceKind::Exit, "error", std::to_string(e.number) + " " + e.message);
    m_.Trace(TraceKind::Exit, "exit", std::to_string(e.number));
  }
}

}  // namespace pc

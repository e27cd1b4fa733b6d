// The emulated PC's hardware: one virtual clock, the CPU's view of memory and ports, the VGA
// card, the interrupt controller's mask and the keyboard controller, the trace and the host's
// observers. The video BIOS and DOS run on it (platform/pc.h switches all three on); everything
// the show does goes through here and is charged its cost.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/config.h"
#include "platform/frame.h"
#include "platform/machine_profile.h"
#include "platform/memory.h"
#include "platform/trace.h"
#include "platform/vga/vga.h"

namespace pc {

// The 16-bit register record of a software interrupt call.
struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
  std::uint8_t al() const { return ax & 0xFF; }
  std::uint8_t ah() const { return ax >> 8; }
  std::uint8_t bl() const { return bx & 0xFF; }
  std::uint8_t bh() const { return bx >> 8; }
  void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
  void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
  void set_bh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | (v << 8)); }
};

// The program ended through DOS with an exit code (Halt, or the end of the show).
struct ProgramEnd {
  int code;
};

// A run-time error: its number, what failed and where. The exit code is the number.
struct RunError {
  int number;
  std::string message;  // one line, e.g. "disk read error: read past the end of neonlago.dat ..."
};

// The host asked the machine to stop (window closed, Ctrl+F9): not an error of the program.
struct HostStop {};

// A headless run whose key script has ended while the program waits for a key.
struct KeysExhausted {};

// What the host sees of the machine.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnFrame(const Frame&) {}
  virtual void OnConsole(std::string_view /*cp437*/) {}
  virtual void OnConsoleClear() {}  // the text screen was cleared (console clear, text mode set)
  virtual void OnMarker(Picos, std::string_view) {}
  // A key reached the keyboard controller at its virtual time: queued, or lost to the IRQ 1
  // mask or a full queue alike (so that scheduling the same keys again repeats the run).
  virtual void OnKey(Picos, KeyCode) {}
};

class Machine {
 public:
  explicit Machine(const Config& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Config& config() const { return config_; }
  const MachineProfile& profile() const { return profile_; }
  void SetProfile(const std::string& name);  // throws std::invalid_argument for unknown names

  // --- The clock ----------------------------------------------------------------------------
  Picos Now() const { return now_; }
  void Charge(Cost c, std::uint32_t n = 1) {
    now_ += profile_.cost[static_cast<std::size_t>(c)] * n;
    if (now_ >= nextEvent_) Events();
  }
  void Wait(Picos ps) {
    now_ += ps;
    if (now_ >= nextEvent_) Events();
  }
  void WaitUntil(Picos t) {
    if (t > now_) Wait(t - now_);
  }
  // Time of day in hundredths of a second since midnight, as DOS's get-time gives it (virtual).
  std::uint32_t TimeOfDayHundredths() const;

  // --- Ports and memory, as the CPU sees them -----------------------------------------------
  std::uint8_t In8(std::uint16_t port) {
    // The status port of every retrace and scan-line loop: read straight from the beam.
    if (port == 0x3DA && !Tracing(TraceKind::In)) {
      Charge(Cost::PortIn);
      return vga_.ReadStatus(now_);
    }
    return PortIn8(port);
  }
  // A loop on input status register 1 (3DAh) until (AL & mask) == want, each pass charged
  // `instr` simple instructions (the test and the jump) before its IN. The status only changes
  // at the beam's events, so the passes that end before the next event read what the last one
  // read and are charged together; the passes that reach an event run one by one. Every charge
  // falls where the loop's own would. Returns the value the last IN read. With port reads
  // traced the loop runs pass by pass, so every read is listed.
  std::uint8_t PollStatus(std::uint8_t mask, std::uint8_t want, std::uint32_t instr);
  void Out8(std::uint16_t port, std::uint8_t v);
  void Out16(std::uint16_t port, std::uint16_t v);  // OUT DX,AX: low byte to port, high to port+1
  std::uint8_t Read8(std::uint16_t seg, std::uint16_t off) {
    const std::uint32_t a = Linear(seg, off);
    if (memory_.IsRam(a)) {
      Charge(Cost::RamReadByte);
      return memory_.Ram(a);
    }
    Charge(Cost::VramReadByte);
    return PeekLinear(a);
  }
  void Write8(std::uint16_t seg, std::uint16_t off, std::uint8_t v) {
    const std::uint32_t a = Linear(seg, off);
    if (memory_.IsRam(a)) {
      Charge(Cost::RamWriteByte);
      memory_.Ram(a) = v;
      return;
    }
    Charge(Cost::VramWriteByte);
    if (vga_.Decodes(a)) vga_.CpuWrite(a, v);
  }
  std::uint16_t Read16(std::uint16_t seg, std::uint16_t off);
  void Write16(std::uint16_t seg, std::uint16_t off, std::uint16_t v);
  // REP STOSW: count words of value from seg:off up (the offset wraps at 64 KB), charged and
  // timed as count Write16 calls. Words that end before the next event are stored as one span;
  // the word whose charge reaches an event is stored after it, as the slow path stores it, so
  // every scan line sees exactly the words stored before its time.
  void FillWords(std::uint16_t seg, std::uint16_t off, std::uint16_t value, std::uint32_t count);
  // The stores of REP MOVSW from main memory read without charge: count words from the RAM at
  // linear address src to seg:off up, charged and timed as count Write16 calls.
  void StoreWordsFromRam(std::uint32_t src, std::uint16_t seg, std::uint16_t off, std::uint32_t count);
  // Uncharged access for the BIOS, DOS and the program loader.
  std::uint8_t PeekLinear(std::uint32_t linear) const;
  void PokeLinear(std::uint32_t linear, std::uint8_t v);
  // Host pointer to RAM, for the program's data segment; nullptr outside RAM.
  std::uint8_t* RamPointer(std::uint16_t seg, std::uint16_t off, std::uint32_t size);
  // An option ROM in the upper memory area (the video BIOS's at C0000h), read-only to the CPU.
  void MapRom(std::uint32_t linear, const std::uint8_t* image, std::uint32_t size);
  // The clock starts at 0 once the power-on self test is done, the beam at the top of a frame.
  void StartClock();

  // --- Keyboard -----------------------------------------------------------------------------
  // A key reaching the keyboard controller at virtual time t (IRQ 1, gated by the PIC mask).
  void ScheduleKey(Picos t, KeyCode k);
  void TypeKey(KeyCode k) { ScheduleKey(now_, k); }
  bool KeyWaiting();   // INT 16h AH=01h
  KeyCode ReadKey();   // INT 16h AH=00h: waits for a key
  // The program is inside ReadKey with nothing in the queue: it waits for a key (one that is
  // scheduled, or one a person may type).
  bool WaitingForKey() const { return readingKey_ && keyQueue_.empty(); }
  std::size_t QueuedKeys() const { return keyQueue_.size(); }
  std::size_t PendingKeys() const { return scheduled_.size(); }
  bool Irq1Masked() const { return picMask_ & 0x02; }

  // --- Show markers -------------------------------------------------------------------------
  void Marker(std::string_view text);
  const std::string& CurrentScene() const { return scene_; }

  // --- The host -----------------------------------------------------------------------------
  void AddObserver(Observer* o) { observers_.push_back(o); }
  void RemoveObserver(Observer* o);
  void SetTracer(Tracer* t, std::uint32_t kinds, std::set<std::uint16_t> ports = {});
  bool Tracing(TraceKind k) const { return tracer_ && (traceKinds_ & static_cast<std::uint32_t>(k)); }
  void Trace(TraceKind k, std::string_view event, std::string_view fields);
  void ConsoleOutput(std::string_view cp437);  // DOS console text, mirrored to the observers
  void ConsoleCleared();

  // Frames are always counted and timed; their pixels are drawn only when someone looks.
  void SetRendering(bool on) { vga_.SetRendering(on); }
  Vga& vga() { return vga_; }
  Memory& memory() { return memory_; }

 private:
  void Events();
  std::uint8_t PortIn8(std::uint16_t port);
  void DeliverKey();
  // Words of a string store from seg:off on that land in one place (RAM or the VGA's window).
  std::uint32_t StoreRun(std::uint16_t seg, std::uint16_t off, std::uint32_t count, Picos* cost, bool* ram);
  template <class Span, class One>
  void StoreWords(std::uint16_t seg, std::uint16_t off, std::uint32_t count, Span span, One one);
  bool inEvents_ = false;
  void OnVgaFrame(const Frame& f);
  bool TracePort(std::uint16_t port) const { return tracePorts_.empty() || tracePorts_.count(port); }

  Config config_;
  MachineProfile profile_;
  Picos now_ = 0;
  Picos nextEvent_ = 0;
  Memory memory_;
  Vga vga_;
  std::uint8_t picMask_ = 0xB8;  // BIOS default: timer, keyboard, cascade, FDC, LPT enabled
  struct Scheduled {
    Picos time;
    std::uint64_t seq;
    KeyCode key;
  };
  std::deque<Scheduled> scheduled_;
  std::uint64_t keySeq_ = 0;
  std::deque<KeyCode> keyQueue_;
  bool readingKey_ = false;
  std::uint32_t romBase_ = 0;
  std::uint32_t romSize_ = 0;
  const std::uint8_t* rom_ = nullptr;
  std::vector<Observer*> observers_;
  Tracer* tracer_ = nullptr;
  std::uint32_t traceKinds_ = 0;
  std::set<std::uint16_t> tracePorts_;
  std::vector<std::pair<std::string, std::string>> heldLines_;  // traced while the beam catches up
  std::string scene_;
};

namespace detail {
extern Machine* g_current;
}
// The one emulated machine the show runs on (switched on by PowerOn in platform/pc.h).
inline Machine& M() { return *detail::g_current; }

inline constexpr std::size_t kKeyQueueSize = 16;

}  // namespace pc

/*
 * Advances a virtual clock and keeps the display beam and the keyboard in step with it. Once now_
 * reaches nextEvent_, Events brings the VGA up to date and delivers due keys in time order; code
 * that adds an earlier event has to lower nextEvent_. Memory and port accesses go to RAM, the VGA
 * or a mapped ROM, and those that cost time charge it first, so the picture up to that moment is
 * drawn from the old state. StoreWords and PollStatus join many steps into one jump that stops
 * short of the next event, which keeps the outcome that of single steps.
 */
#include "platform/machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pc {

namespace detail {
Machine* g_current = nullptr;
}

Machine::Machine(const Config& config)
    : config_(config), vga_(std::max<std::uint32_t>(config.vesaMemoryKB, 256)) {
  const std::string first = config_.machine == "auto" ? config_.startProfile : config_.machine;
  if (!FindProfile(first, &profile_)) throw std::invalid_argument("unknown machine profile: " + first);
  // The handler captures this, so the object has to stay at its address while vga_ can call it.
  vga_.SetFrameHandler([this](const Frame& f) { OnVgaFrame(f); });
}

void Machine::StartClock() {
  now_ = 0;
  vga_.RestartBeam(0);
  nextEvent_ = vga_.NextEvent();
}

Machine::~Machine() = default;

void Machine::SetProfile(const std::string& name) {
  MachineProfile p;
  if (!FindProfile(name, &p)) throw std::invalid_argument("unknown machine profile: " + name);
  profile_ = p;
  if (Tracing(TraceKind::Marker)) Trace(TraceKind::Marker, "profile", name);
}

std::uint32_t Machine::TimeOfDayHundredths() const {
  constexpr std::uint64_t kPerDay = 24 * 3600 * 100;
  // kPicosPerSecond / 100 turns the clock into hundredths, and the remainder wraps at midnight:
  // power-on at 43200 s plus 1.5 s gives 4320150.
  return static_cast<std::uint32_t>((std::uint64_t{config_.timeOfDaySeconds} * 100 + now_ / (kPicosPerSecond / 100)) % kPerDay);
}

void Machine::Events() {
  if (inEvents_) return;  // a host callback typing a key while the beam runs
  inEvents_ = true;
  // Lines of events met on the way (keys) are written once the beam has caught up, after the
  // frames it finished before now: the trace stays in time order.
  struct Leave {
    Machine& m;
    // Runs on an exception too, so inEvents_ cannot stay set and block later events.
    ~Leave() {
      m.inEvents_ = false;
      if (m.tracer_)
        for (const auto& [event, fields] : m.heldLines_) m.tracer_->Line(m.now_, event, fields);
      m.heldLines_.clear();
    }
  } leave{*this};
  constexpr Picos kNever = ~Picos{0};
  for (;;) {
    const Picos keyTime = scheduled_.empty() ? kNever : scheduled_.front().time;
    const Picos beamTime = vga_.NextEvent();
    const Picos next = std::min(keyTime, beamTime);
    if (next > now_) {
      nextEvent_ = next;
      return;
    }
    if (keyTime <= beamTime) {
      DeliverKey();
    } else {
      // Stops one picosecond before the next key, so that key is delivered before the beam moves
      // past it. With no key scheduled, kNever - 1 leaves now_ as the bound; keyTime is above
      // beamTime here, so the subtraction cannot go below zero.
      vga_.CatchUp(std::min(now_, keyTime - 1));
    }
  }
}

void Machine::DeliverKey() {
  const Scheduled s = scheduled_.front();
  scheduled_.pop_front();
  const std::string code = TraceHex((s.key.scan << 8) | s.key.ch, 4);
  // Bit 1 of the mask blocks the keyboard's interrupt: the key is dropped, not kept for later.
  // Observers are told of it all the same.
  if (picMask_ & 0x02) {
    if (Tracing(TraceKind::Key)) Trace(TraceKind::Key, "key", code + " lost");
  } else if (keyQueue_.size() >= kKeyQueueSize) {
    if (Tracing(TraceKind::Key)) Trace(TraceKind::Key, "key", code + " overflow");
  } else {
    keyQueue_.push_back(s.key);
    if (Tracing(TraceKind::Key)) Trace(TraceKind::Key, "key", code + " queued");
  }
  for (Observer* o : observers_) o->OnKey(s.time, s.key);
}

// Writes to tracer_ directly, because Trace would hold the line back until Events ends and stamp
// it with now_.
void Machine::OnVgaFrame(const Frame& f) {
  // At the frame's own time: the beam may catch up with it well after (at the end of a wait).
  if (Tracing(TraceKind::Frame))
    tracer_->Line(f.time, "frame", std::to_string(f.number) + " " + DisplayModeName(f.mode));
  for (Observer* o : observers_) o->OnFrame(f);
}

// --- Ports ----------------------------------------------------------------------------------

std::uint8_t Machine::PortIn8(std::uint16_t port) {
  std::uint8_t v;
  if (port == 0x21 || port == 0x20 || port == 0x60 || port == 0x64) {
    Charge(Cost::SysPortIn);
    v = port == 0x21 ? picMask_ : 0x00;
  } else {
    Charge(Cost::PortIn);
    v = vga_.PortRead(port, now_);
  }
  if (Tracing(TraceKind::In) && TracePort(port)) Trace(TraceKind::In, "inb", TraceHex(port, 3) + " " + TraceHex(v, 2));
  return v;
}

void Machine::Out8(std::uint16_t port, std::uint8_t v) {
  if (port == 0x21 || port == 0x20) {
    Charge(Cost::SysPortIn);
    if (port == 0x21) picMask_ = v;
  } else {
    Charge(Cost::PortOut);
    vga_.PortWrite(port, v, now_);
  }
  if (Tracing(TraceKind::Out) && TracePort(port)) Trace(TraceKind::Out, "outb", TraceHex(port, 3) + " " + TraceHex(v, 2));
}

void Machine::Out16(std::uint16_t port, std::uint16_t v) {
  Charge(Cost::PortOutWord);
  // Low byte to port, high byte to port + 1, under one charge: 0F02h to 3C4h writes index 02h and
  // then 0Fh to 3C5h, both at the same moment.
  vga_.PortWrite(port, static_cast<std::uint8_t>(v), now_);
  vga_.PortWrite(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(v >> 8), now_);
  if (Tracing(TraceKind::Out) && TracePort(port)) Trace(TraceKind::Out, "outw", TraceHex(port, 3) + " " + TraceHex(v, 4));
}

// --- Memory ---------------------------------------------------------------------------------

std::uint8_t Machine::PeekLinear(std::uint32_t linear) const {
  linear &= 0xFFFFF;
  if (memory_.IsRam(linear)) return const_cast<Memory&>(memory_).Ram(linear);
  if (vga_.Decodes(linear)) return vga_.CpuRead(linear);
  // An address below romBase_ wraps to a huge unsigned number, so the one comparison tests both
  // ends.
  if (linear - romBase_ < romSize_) return rom_[linear - romBase_];
  return 0xFF;
}

void Machine::PokeLinear(std::uint32_t linear, std::uint8_t v) {
  linear &= 0xFFFFF;
  if (memory_.IsRam(linear)) memory_.Ram(linear) = v;
  else if (vga_.Decodes(linear)) vga_.CpuWrite(linear, v);
}

std::uint16_t Machine::Read16(std::uint16_t seg, std::uint16_t off) {
  const std::uint32_t a = Linear(seg, off);
  // The offset wraps in its segment: a word at FFFFh takes its high byte from offset 0.
  const std::uint32_t b = Linear(seg, static_cast<std::uint16_t>(off + 1));
  if (memory_.IsRam(a) && memory_.IsRam(b)) {
    Charge(Cost::RamReadByte);
    return static_cast<std::uint16_t>(memory_.Ram(a) | (memory_.Ram(b) << 8));
  }
  Charge(Cost::VramReadByte, 2);
  return static_cast<std::uint16_t>(PeekLinear(a) | (PeekLinear(b) << 8));
}

void Machine::Write16(std::uint16_t seg, std::uint16_t off, std::uint16_t v) {
  const std::uint32_t a = Linear(seg, off);
  const std::uint32_t b = Linear(seg, static_cast<std::uint16_t>(off + 1));
  if (memory_.IsRam(a) && memory_.IsRam(b)) {
    Charge(Cost::RamMoveWord);
    memory_.Ram(a) = static_cast<std::uint8_t>(v);
    memory_.Ram(b) = static_cast<std::uint8_t>(v >> 8);
    return;
  }
  Charge(Cost::VramWriteWord);
  PokeLinear(a, static_cast<std::uint8_t>(v));
  PokeLinear(b, static_cast<std::uint8_t>(v >> 8));
}

// --- String stores ---------------------------------------------------------------------------

namespace {
// floor(room / step): a floating-point estimate made exact (cheaper than a 64-bit division).
inline std::uint64_t WholeSteps(std::uint64_t room, std::uint64_t step, double perStep) {
  // The estimate can be off by rounding, and the loops step it to the exact value: room 100 and
  // step 30 give 3. step must not be 0, or the second loop would not end; StoreWords handles words
  // of no cost itself.
  std::uint64_t k = static_cast<std::uint64_t>(static_cast<double>(room) * perStep);
  while (k > 0 && k * step > room) --k;
  while ((k + 1) * step <= room) ++k;
  return k;
}
}  // namespace

std::uint32_t Machine::StoreRun(std::uint16_t seg, std::uint16_t off, std::uint32_t count, Picos* cost, bool* ram) {
  // Words that do not wrap the offset and land wholly in RAM or wholly in the VGA's window.
  const std::uint32_t n = std::min(count, (0x10000u - off) / 2);
  const std::uint32_t a = Linear(seg, off);
  // Offset FFFCh leaves room for 2 words, FFFFh for none, as its word wraps to offset 0. A result
  // of 0 makes StoreWords hand on a single word, which its callers pass to Write16.
  if (n == 0 || a + 2 * n > 0x100000) return 0;
  const std::uint32_t last = a + 2 * n - 1;
  if (memory_.IsRam(last)) {
    *ram = true;
    *cost = profile_.cost[static_cast<std::size_t>(Cost::RamMoveWord)];
  } else if (!memory_.IsRam(a) && vga_.Decodes(a) && vga_.Decodes(last)) {
    *ram = false;
    *cost = profile_.cost[static_cast<std::size_t>(Cost::VramWriteWord)];
  } else {
    // A run across the edge of RAM or of the VGA's window is refused whole, so words go one at a
    // time until the rest lies on one side.
    return 0;
  }
  return n;
}

template <class Span, class One>
void Machine::StoreWords(std::uint16_t seg, std::uint16_t off, std::uint32_t count, Span span, One one) {
  std::uint32_t done = 0;
  const auto step = [&](std::uint32_t n) {
    done += n;
    off = static_cast<std::uint16_t>(off + 2 * n);
  };
  while (done < count) {
    Picos cost = 0;
    bool ram = false;
    std::uint32_t left = StoreRun(seg, off, count - done, &cost, &ram);
    if (left == 0) {
      one(seg, off, done);  // a word the spans cannot take
      step(1);
      continue;
    }
    // Within the run: the words whose charge ends before the next event go together; the word
    // whose charge reaches it is charged (the event runs first) and then stored, as Write16 does.
    // Nothing an event does moves the window, the memory mode or the profile.
    const double perWord = cost != 0 ? 1.0 / static_cast<double>(cost) : 0.0;
    // With cost 10, now_ 0 and nextEvent_ 35, three words go together and end at 30; the fourth
    // brings the clock to 40, Events runs, and then it is stored. An event already due makes k 0,
    // so the next word runs it.
    while (left > 0) {
      std::uint32_t k = 0;
      if (nextEvent_ > now_)
        k = cost == 0 ? left : static_cast<std::uint32_t>(std::min<std::uint64_t>(left, WholeSteps(nextEvent_ - 1 - now_, cost, perWord)));
      if (k > 0) {
        now_ += cost * k;
        span(Linear(seg, off), ram, done, k);
        step(k);
        left -= k;
      }
      if (left > 0) {
        now_ += cost;
        if (now_ >= nextEvent_) Events();
        span(Linear(seg, off), ram, done, 1);
        step(1);
        --left;
      }
    }
  }
}

void Machine::FillWords(std::uint16_t seg, std::uint16_t off, std::uint16_t value, std::uint32_t count) {
  const std::uint8_t lo = static_cast<std::uint8_t>(value), hi = static_cast<std::uint8_t>(value >> 8);
  StoreWords(
      seg, off, count,
      [&](std::uint32_t a, bool ram, std::uint32_t, std::uint32_t n) {
        if (ram) {
          std::uint8_t* p = memory_.RamPtr(a);
          if (lo == hi) {
            std::memset(p, lo, 2 * n);
          } else {
            for (std::uint32_t i = 0; i < n; ++i) p[2 * i] = lo, p[2 * i + 1] = hi;
          }
        } else {
          vga_.CpuFill(a, lo, hi, n);
        }
      },
      [&](std::uint16_t s, std::uint16_t o, std::uint32_t) { Write16(s, o, value); });
}

void Machine::StoreWordsFromRam(std::uint32_t src, std::uint16_t seg, std::uint16_t off, std::uint32_t count) {
  const auto word = [&](std::uint32_t i) {
    const std::uint32_t s = src + 2 * i;
    return static_cast<std::uint16_t>(PeekLinear(s) | (PeekLinear(s + 1) << 8));
  };
  // The source must stay still under the spans: RAM that the words do not overwrite.
  const std::uint32_t dst = Linear(seg, off);
  const bool apart = src + 2 * count <= kRamBytes && (dst >= src + 2 * count || dst + 2 * count <= src);
  StoreWords(
      seg, off, count,
      [&](std::uint32_t a, bool ram, std::uint32_t i, std::uint32_t n) {
        if (!apart) {
          // An overlapping copy reads each word as it is needed, so words stored earlier are seen:
          // a target 2 bytes above the source fills with the first word, as an ascending REP MOVSW
          // would.
          for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint16_t w = word(i + k);
            if (ram) {
              memory_.Ram(a + 2 * k) = static_cast<std::uint8_t>(w);
              memory_.Ram(a + 2 * k + 1) = static_cast<std::uint8_t>(w >> 8);
            } else {
              vga_.CpuWrite(a + 2 * k, static_cast<std::uint8_t>(w));
              vga_.CpuWrite(a + 2 * k + 1, static_cast<std::uint8_t>(w >> 8));
            }
          }
        } else if (ram) {
          std::memcpy(memory_.RamPtr(a), memory_.RamPtr(src + 2 * i), 2 * n);
        } else {
          vga_.CpuWriteSpan(a, memory_.RamPtr(src + 2 * i), 2 * n);
        }
      },
      [&](std::uint16_t s, std::uint16_t o, std::uint32_t i) { Write16(s, o, word(i)); });
}

std::uint8_t Machine::PollStatus(std::uint8_t mask, std::uint8_t want, std::uint32_t instr) {
  if (Tracing(TraceKind::In)) {
    std::uint8_t v;
    do {
      if (instr) Charge(Cost::Instr, instr);
      v = In8(0x3DA);
    } while ((v & mask) != want);
    return v;
  }
  const Picos pass = profile_.cost[static_cast<std::size_t>(Cost::Instr)] * instr +
                     profile_.cost[static_cast<std::size_t>(Cost::PortIn)];
  for (;;) {
    if (instr) Charge(Cost::Instr, instr);
    Charge(Cost::PortIn);
    const std::uint8_t v = vga_.ReadStatus(now_);
    if ((v & mask) == want) return v;
    if (pass == 0) continue;
    // The beam is caught up to now. Until the first event that can make the status match, hand
    // on a frame or deliver a key, the passes read no match and only scan lines go by: they are
    // charged together, and the lines they pass are drawn from the same state at once.
    Picos quiet = vga_.QuietUntil(mask, want);
    if (!scheduled_.empty()) quiet = std::min(quiet, scheduled_.front().time);
    if (quiet > now_) {
      // Skips whole passes that end before quiet: with now_ 0, quiet 100 and a pass of 30 the
      // clock goes to 90, and the next read falls at 120. Moving by multiples of pass keeps the
      // read times those of the plain loop.
      now_ += (quiet - 1 - now_) / pass * pass;
      if (now_ >= nextEvent_) Events();
    }
  }
}

std::uint8_t* Machine::RamPointer(std::uint16_t seg, std::uint16_t off, std::uint32_t size) {
  // The range is taken as linear, without the offset wrapping at 64 KB; callers have to handle
  // null, as Dos::Move does.
  const std::uint32_t a = (static_cast<std::uint32_t>(seg) << 4) + off;
  if (a + size > kRamBytes) return nullptr;
  return memory_.RamPtr(a);
}

// The image is used in place, not copied, so it has to outlive the mapping. There is one ROM: a
// second call replaces the first.
void Machine::MapRom(std::uint32_t linear, const std::uint8_t* image, std::uint32_t size) {
  romBase_ = linear;
  romSize_ = size;
  rom_ = image;
}

// --- Keyboard -------------------------------------------------------------------------------

void Machine::ScheduleKey(Picos t, KeyCode k) {
  Scheduled s{std::max(t, now_), keySeq_++, k};
  // upper_bound puts a key after those of equal time, so such keys are delivered in the order they
  // were scheduled; a time already past has been moved up to now_.
  auto it = std::upper_bound(scheduled_.begin(), scheduled_.end(), s,
                             [](const Scheduled& a, const Scheduled& b) { return a.time < b.time; });
  scheduled_.insert(it, s);
  if (Tracing(TraceKind::Key) && s.time == now_) {
    Trace(TraceKind::Key, "key", TraceHex((k.scan << 8) | k.ch, 4) + " typed");
  }
  // Without this the clock could run past the key to the next beam event. While Events is running,
  // delivery is left to its loop.
  nextEvent_ = std::min(nextEvent_, s.time);
  if (now_ >= nextEvent_ && !inEvents_) Events();
}

bool Machine::KeyWaiting() {
  Charge(Cost::BiosCall);
  // Tested after the charge, since the time spent may itself bring a key into the queue.
  return !keyQueue_.empty();
}

KeyCode Machine::ReadKey() {
  Charge(Cost::BiosCall);
  // Also when the wait is left by an exception (the host stops or restarts the PC).
  struct Reading {
    bool& flag;
    explicit Reading(bool& f) : flag(f) { flag = true; }
    ~Reading() { flag = false; }
  } reading(readingKey_);
  // The queue is tested again after each wait because the awaited key may have been dropped by the
  // interrupt mask.
  while (keyQueue_.empty()) {
    if (!scheduled_.empty()) {
      WaitUntil(scheduled_.front().time);
      if (now_ >= nextEvent_) Events();
    } else if (config_.liveKeyboard) {
      Wait(1'000'000'000ULL);  // the BIOS halts until the next interrupt; a person may type
    } else {
      throw KeysExhausted{};
    }
  }
  const KeyCode k = keyQueue_.front();
  keyQueue_.pop_front();
  if (Tracing(TraceKind::Key)) Trace(TraceKind::Key, "key", TraceHex((k.scan << 8) | k.ch, 4) + " read");
  return k;
}

// --- Markers and the host -------------------------------------------------------------------

void Machine::Marker(std::string_view text) {
  const std::string t(text);
  // "scene intro" stores "intro", which Dos::Fail adds to its messages.
  if (t.rfind("scene ", 0) == 0) {
    scene_ = t.substr(6);
    if (Tracing(TraceKind::Scene)) Trace(TraceKind::Scene, "scene", scene_);
  } else {
    if (Tracing(TraceKind::Marker)) Trace(TraceKind::Marker, "marker", t);
    // "speed 3" switches to the profile for class 3; with a machine fixed by name the marker is
    // just reported. atoi gives 0 when no number follows.
    if (t.rfind("speed ", 0) == 0 && config_.machine == "auto") {
      const int cls = std::atoi(t.c_str() + 6);
      SetProfile(ProfileForSpeedClass(cls));
    }
  }
  for (Observer* o : observers_) o->OnMarker(now_, t);
}

void Machine::RemoveObserver(Observer* o) {
  // Not to be called from an observer's own callback: the notifying loops walk observers_
  // directly, and erase would invalidate their iterators.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void Machine::SetTracer(Tracer* t, std::uint32_t kinds, std::set<std::uint16_t> ports) {
  tracer_ = t;
  traceKinds_ = kinds;
  tracePorts_ = std::move(ports);
}

void Machine::Trace(TraceKind k, std::string_view event, std::string_view fields) {
  if (!tracer_ || !(traceKinds_ & static_cast<std::uint32_t>(k))) return;
  if (inEvents_) heldLines_.emplace_back(event, fields);
  else tracer_->Line(now_, event, fields);
}

void Machine::ConsoleCleared() {
  for (Observer* o : observers_) o->OnConsoleClear();
}

void Machine::ConsoleOutput(std::string_view cp437) {
  for (Observer* o : observers_) o->OnConsole(cp437);
}

}  // namespace pc

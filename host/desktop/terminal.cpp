/*
 * Turns the bytes a terminal sends into BIOS key codes, and keeps the terminal's mode and
 * alternate screen in globals so that signal handlers can put both back. ReadKeys feeds what it
 * reads to the key parser, which holds unfinished escape sequences until more bytes or a timeout
 * settle them. The raw mode and the picture screen share one set of handlers, counted by their
 * users, and each fills its globals before it marks itself live. Picture output goes between
 * BeginWrite and EndWrite, so that a handler first waits, for a bounded time, for the write to
 * finish.
 */
#include "host/desktop/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include "host/desktop/terminal_queries.h"
#include "platform/keycodes.h"

namespace host {

// ---------------------------------------------------------------- terminal key parser

namespace {

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
KeyModifiers ModifiersFromParam(int p) {
  KeyModifiers m;
  // Absent or 1 means no modifier; 6 gives bits 5, which is Shift with Ctrl.
  if (p >= 2) {
    const int bits = p - 1;
    m.shift = bits & 1;
    m.alt = bits & 2;
    m.ctrl = bits & 4;
  }
  return m;
}

std::optional<pc::KeyCode> CursorFinal(char f, KeyModifiers m) {
  using namespace pc::scan;
  switch (f) {
    case 'A': return bioskey::Cursor(Up, m);
    case 'B': return bioskey::Cursor(Down, m);
    case 'C': return bioskey::Cursor(Right, m);
    case 'D': return bioskey::Cursor(Left, m);
    case 'H': return bioskey::Cursor(Home, m);
    case 'F': return bioskey::Cursor(End, m);
    case 'P': return bioskey::Function(1, m);
    case 'Q': return bioskey::Function(2, m);
    case 'R': return bioskey::Function(3, m);
    case 'S': return bioskey::Function(4, m);
    default: return std::nullopt;
  }
}

std::optional<pc::KeyCode> TildeKey(int code, KeyModifiers m) {
  using namespace pc::scan;
  switch (code) {
    case 1: case 7: return bioskey::Cursor(Home, m);
    case 2: return bioskey::Cursor(Ins, m);
    case 3: return bioskey::Cursor(Del, m);
    case 4: case 8: return bioskey::Cursor(End, m);
    case 5: return bioskey::Cursor(PgUp, m);
    case 6: return bioskey::Cursor(PgDn, m);
    // The numbering leaves gaps at 16 and 22, hence three offsets: 15 - 10 is F5, 17 - 11 is F6,
    // 21 - 11 is F10 and 23 - 12 is F11.
    case 11: case 12: case 13: case 14: case 15: return bioskey::Function(code - 10, m);
    case 17: case 18: case 19: case 20: case 21: return bioskey::Function(code - 11, m);
    case 23: case 24: return bioskey::Function(code - 12, m);
    default: return std::nullopt;
  }
}

// One byte typed without ESC: printable ASCII, or a control byte.
std::optional<pc::KeyCode> PlainByte(unsigned char b, bool alt) {
  KeyModifiers m;
  m.alt = alt;
  if (b == '\r' || b == '\n') return bioskey::Typing('\r', false, m);
  if (b == '\t') return bioskey::Typing('\t', false, m);
  if (b == 0x7F || b == 0x08) return bioskey::Typing('\b', false, m);
  if (b == 0x1B) return bioskey::Typing(0x1B, false, m);
  if (b == 0x00) return bioskey::Typing('2', false, {false, true, alt});
  if (b >= 0x01 && b <= 0x1A) {
    // 0x04 gives 'a' + 3, Ctrl+D. After an ESC the same byte counts as Alt+D alone, since Ctrl is
    // set only when Alt is not.
    return bioskey::Typing(static_cast<char>('a' + b - 1), false, {false, !alt, alt});
  }
  if (b >= 0x1C && b <= 0x1F) {
    static constexpr char kCtrlKeys[] = {'\\', ']', '6', '-'};
    return bioskey::Typing(kCtrlKeys[b - 0x1C], false, {false, !alt, alt});
  }
  if (b >= 0x20 && b < 0x7F) {
    if (!alt) return pc::KeyForChar(b);
    if (b >= 'A' && b <= 'Z') return bioskey::Typing(static_cast<char>(b - 'A' + 'a'), true, m);
    if (b >= 'a' && b <= 'z') return bioskey::Typing(static_cast<char>(b), false, m);
    // Alt with a symbol: the key that types it.
    const auto key = pc::KeyForChar(b);
    if (!key) return std::nullopt;
    for (char c : std::string_view("1234567890-=")) {
      if (pc::KeyForChar(static_cast<unsigned char>(c))->scan == key->scan)
        return bioskey::Typing(c, false, m);
    }
    if (b == ' ') return pc::KeyForChar(b);
    return std::nullopt;
  }
  return std::nullopt;
}

// Longest CSI sequence held while its final byte is missing; at this length the whole buffer is
// dropped, so a stream of digits cannot grow it for ever.
constexpr std::size_t kMaxSequence = 16;

}  // namespace

void TerminalKeyParser::Feed(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  pending_.append(bytes);
  lastByte_ = now;
}

// Needs a non-empty pending_. With flush false an unfinished key sequence returns 0 and waits;
// with flush true the wait is over, so its ESC becomes the Esc key, one byte is used, and Take's
// loop reads the rest as ordinary characters.
std::size_t TerminalKeyParser::ParseOne(bool flush, std::vector<pc::KeyCode>* out) const {
  const std::string& p = pending_;
  const auto b = static_cast<unsigned char>(p[0]);
  auto emit = [out](std::optional<pc::KeyCode> k) {
    if (k) out->push_back(*k);
  };
  if (b != 0x1B) {
    emit(PlainByte(b, false));
    return 1;
  }
  // A terminal's answer to a query (one that came too late for the asker) is no key.
  const long answer = AnswerLength(p);
  if (answer > 0) return static_cast<std::size_t>(answer);
  if (answer < 0 && !flush) return 0;
  // No key sequence handled here starts with ESC [ and one of < = > ?, so once the wait is over
  // the rest of such an answer is dropped rather than typed as characters.
  if (answer < 0 && p.size() > 2 && p[1] == '[' && p[2] >= '<' && p[2] <= '?') return p.size();  // cut off
  if (p.size() < 2) {
    if (!flush) return 0;
    emit(PlainByte(0x1B, false));
    return 1;
  }
  const auto c = static_cast<unsigned char>(p[1]);
  if (c == '[') {
    // CSI: parameters, then a final byte. The Linux console sends ESC [ [ A..E for F1..F5.
    if (p.size() >= 3 && p[2] == '[') {
      if (p.size() < 4) {
        if (!flush) return 0;
        emit(PlainByte(0x1B, false));
        return 1;
      }
      if (p[3] >= 'A' && p[3] <= 'E') emit(bioskey::Function(p[3] - 'A' + 1, {}));
      return 4;
    }
    // A missing parameter counts as 0 and those after the second are ignored. ESC [ 1 ; 5 C gives
    // {1, 5}: final C is Right and 5 is Ctrl. The cap of 1000 below keeps a long run of digits
    // from overflowing.
    int params[2] = {0, 0};
    int count = 0;
    for (std::size_t i = 2; i < p.size(); ++i) {
      const auto ch = static_cast<unsigned char>(p[i]);
      if (ch >= '0' && ch <= '9') {
        if (count < 2) params[count] = std::min(params[count] * 10 + (ch - '0'), 1000);
        continue;
      }
      if (ch == ';') {
        ++count;
        continue;
      }
      if (ch >= 0x40 && ch <= 0x7E) {
        const KeyModifiers m = ModifiersFromParam(params[1]);
        if (ch == '~') {
          emit(TildeKey(params[0], m));
        } else if (ch == 'Z') {
          emit(bioskey::Typing('\t', true, {}));  // Shift+Tab
        } else {
          emit(CursorFinal(static_cast<char>(ch), m));
        }
        return i + 1;
      }
      // Not a key sequence (intermediate or stray byte): drop what was read.
      return i + 1;
    }
    if (p.size() >= kMaxSequence) return p.size();
    if (!flush) return 0;
    emit(PlainByte(0x1B, false));
    return 1;
  }
  if (c == 'O') {
    if (p.size() < 3) {
      if (!flush) return 0;
      emit(PlainByte(0x1B, false));
      return 1;
    }
    emit(CursorFinal(p[2], {}));
    return 3;
  }
  // Uses up only the first ESC, so the next byte gets its own turn: ESC ESC [ A is Esc, then Up.
  if (c == 0x1B || c >= 0x80) {
    emit(PlainByte(0x1B, false));
    return 1;
  }
  // ESC then a key: that key with Alt (how terminals send Meta).
  emit(PlainByte(c, true));
  return 2;
}

std::vector<pc::KeyCode> TerminalKeyParser::Take(Clock::time_point now) {
  std::vector<pc::KeyCode> keys;
  // Measured from the last bytes fed, not from the ESC, so a sequence that arrives in pieces less
  // than 40 ms apart stays whole. One value holds for the entire loop.
  const bool flush = now - lastByte_ >= kEscTimeout;
  std::size_t used = 0;
  while (!pending_.empty()) {
    used = ParseOne(flush, &keys);
    if (used == 0) break;
    pending_.erase(0, used);
  }
  return keys;
}

// ---------------------------------------------------------------- raw terminal

namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                     SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];

volatile sig_atomic_t g_rawActive = 0;  // the terminal is in our raw mode
// Unlike g_rawActive it stays set while the process is stopped, which is how OnStop knows that raw
// mode is to be entered again.
volatile sig_atomic_t g_guardLive = 0;  // a RawTerminal exists
int g_fd = -1;
struct termios g_saved;
struct termios g_raw;
struct sigaction g_previous[kSignalCount];
struct sigaction g_previousTstp;
struct sigaction g_previousWinch;
int g_handlerUsers = 0;  // the raw mode and the picture screen share the handlers
bool g_atexitRegistered = false;

// The picture screen.
constexpr std::size_t kSeqMax = 256;
volatile sig_atomic_t g_screenLive = 0;  // a PictureScreen is acquired
std::atomic<int> g_screenUp{0};          // the alternate screen is up
std::atomic<int> g_gateClosed{0};        // a handler has the terminal: writes are refused
std::atomic<int> g_inWrite{0};           // a write of the pictures is under way
std::atomic<int> g_resized{0};
std::atomic<int> g_redraw{0};
int g_screenFd = -1;
char g_enterSeq[kSeqMax];
std::size_t g_enterLen = 0;
char g_leaveSeq[kSeqMax];
std::size_t g_leaveLen = 0;

void WriteRaw(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
        continue;
      }
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: closes the gate, waits (a bounded time) for a write under way, leaves.
void TakeScreen() {
  if (!g_screenLive) return;
  // The gate closes before the wait, so no new write can start during it. The wait ends after 500
  // sleeps of 1 ms, for if the handler interrupted the writing thread itself, g_inWrite cannot
  // clear until the handler returns.
  g_gateClosed.store(1);
  for (int i = 0; i < 500 && g_inWrite.load(); ++i) {
    struct timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  if (g_screenUp.exchange(0)) WriteRaw(g_screenFd, g_leaveSeq, g_leaveLen);
}

void RestoreSaved() {
  if (g_rawActive) {
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_rawActive = 0;
  }
}

void OnFatalSignal(int sig) {
  const int savedErrno = errno;
  TakeScreen();
  RestoreSaved();
  // Hand the signal to whoever had it before us (usually its default action) and raise it again.
  for (int i = 0; i < kSignalCount; ++i) {
    if (kRestoringSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  errno = savedErrno;
  raise(sig);
}

void OnStop(int) {
  const int savedErrno = errno;
  // Noted now, because TakeScreen and RestoreSaved clear both states.
  const bool wasRaw = g_rawActive;
  const bool wasUp = g_screenLive && g_screenUp.load();
  TakeScreen();
  RestoreSaved();
  // Stop with the default action; we continue here after SIGCONT.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine{};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  // SIGTSTP is blocked while its own handler runs; unless it is unblocked, the raise below would
  // stay pending instead of stopping the process here.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &mine, nullptr);
  if (wasRaw && g_guardLive) {
    tcsetattr(g_fd, TCSANOW, &g_raw);
    g_rawActive = 1;
  }
  if (g_screenLive) {
    if (wasUp) {
      WriteRaw(g_screenFd, g_enterSeq, g_enterLen);
      g_screenUp.store(1);
    }
    g_redraw.store(1);
    g_resized.store(1);  // the size may have changed meanwhile
    // The gate opens last, when the alternate screen is up again and the redraw has been asked
    // for, so that no picture lands on the shell's screen.
    g_gateClosed.store(0);
  }
  errno = savedErrno;
}

void OnResize(int) { g_resized.store(1); }

void RestoreAtExit() {
  TakeScreen();
  RestoreSaved();
}

void AcquireHandlers() {
  if (g_handlerUsers++ > 0) return;
  // Exit hooks cannot be taken back, so they are registered once for the process; without raw mode
  // or a live screen RestoreAtExit does nothing.
  if (!g_atexitRegistered) {
    std::atexit(RestoreAtExit);
#ifndef __EMSCRIPTEN__  // emscripten's C library has no quick_exit
    std::at_quick_exit(RestoreAtExit);
#endif
    g_atexitRegistered = true;
  }
  struct sigaction sa{};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  // Leaves the signal unblocked inside its own handler, so that the raise at the end of
  // OnFatalSignal reaches the previous action at once.
  sa.sa_flags = SA_NODEFER;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kRestoringSignals[i], &sa, &g_previous[i]);
  struct sigaction stop{};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &stop, &g_previousTstp);
  struct sigaction winch{};
  winch.sa_handler = OnResize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, &g_previousWinch);
}

void ReleaseHandlers() {
  if (g_handlerUsers == 0 || --g_handlerUsers > 0) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kRestoringSignals[i], &g_previous[i], nullptr);
  sigaction(SIGTSTP, &g_previousTstp, nullptr);
  sigaction(SIGWINCH, &g_previousWinch, nullptr);
}

}  // namespace

void RawTerminal::Restore() { RestoreSaved(); }
bool RawTerminal::Engaged() { return g_guardLive != 0; }

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (g_guardLive || isatty(fd) != 1) return;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) return;
  struct termios raw = saved;
  // Keys one at a time without echo; output processing and signal keys stay as they were.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
  // With both at 0, read returns at once with whatever is there, which ReadKeys relies on to poll.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;

  // The handlers read these globals, so they are filled before the handlers go in; g_rawActive
  // follows only once the mode has really changed.
  g_fd = fd;
  g_saved = saved;
  g_raw = raw;
  AcquireHandlers();
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    ReleaseHandlers();
    return;
  }
  g_rawActive = 1;
  g_guardLive = 1;
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  // Cleared first, so that a stop arriving during the teardown does not switch raw mode on again
  // at resume.
  g_guardLive = 0;
  RestoreSaved();
  ReleaseHandlers();
}

// ---------------------------------------------------------------- picture screen

bool PictureScreen::Acquire(int fd, std::string_view enter, std::string_view leave) {
  if (g_screenLive || enter.size() >= kSeqMax || leave.size() >= kSeqMax) return false;
  g_screenFd = fd;
  std::memcpy(g_enterSeq, enter.data(), enter.size());
  g_enterLen = enter.size();
  std::memcpy(g_leaveSeq, leave.data(), leave.size());
  g_leaveLen = leave.size();
  g_screenUp.store(0);
  g_gateClosed.store(0);
  g_resized.store(0);
  g_redraw.store(0);
  AcquireHandlers();
  g_screenLive = 1;
  return true;
}

void PictureScreen::Release() {
  if (!g_screenLive) return;
  // Has to come before g_screenLive is cleared, for Leave does nothing without it.
  Leave();
  g_screenLive = 0;
  ReleaseHandlers();
}

bool PictureScreen::Enter() {
  if (!g_screenLive || g_gateClosed.load()) return false;
  if (g_screenUp.load()) return true;
  WriteRaw(g_screenFd, g_enterSeq, g_enterLen);
  g_screenUp.store(1);
  return true;
}

void PictureScreen::Leave() {
  if (!g_screenLive) return;
  if (g_screenUp.exchange(0)) WriteRaw(g_screenFd, g_leaveSeq, g_leaveLen);
}

bool PictureScreen::Up() { return g_screenLive && g_screenUp.load(); }

bool PictureScreen::BeginWrite() {
  // The flag goes up before the gate is read. In the other order a handler could close the gate
  // between the two steps, see no write under way and leave the screen while the picture still
  // went out.
  g_inWrite.store(1);
  if (g_gateClosed.load() || !g_screenUp.load()) {
    g_inWrite.store(0);
    return false;
  }
  return true;
}

void PictureScreen::EndWrite() { g_inWrite.store(0); }

bool PictureScreen::TakeResized() { return g_resized.exchange(0) != 0; }
bool PictureScreen::TakeRedraw() { return g_redraw.exchange(0) != 0; }

namespace {
std::string g_typedBefore;  // keys read with the terminal's answers, before the keyboard was
}  // namespace

void RawTerminal::TypedBefore(std::string_view bytes) { g_typedBefore.append(bytes); }

std::vector<pc::KeyCode> RawTerminal::ReadKeys() {
  if (!active_) return {};
  if (!g_typedBefore.empty()) {
    parser_.Feed(g_typedBefore, TerminalKeyParser::Clock::now());
    g_typedBefore.clear();
  }
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      parser_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), TerminalKeyParser::Clock::now());
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // With VMIN at 0 a read of 0 bytes only means that nothing is waiting, so it does not count as
    // closed.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed_ = true;
    break;
  }
  // Called even when nothing was read, since that is how a lone ESC becomes a key after its
  // timeout.
  return parser_.Take(TerminalKeyParser::Clock::now());
}

}  // namespace host

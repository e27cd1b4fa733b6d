#include "host/desktop/terminal_view.h"

#include <chafa.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/desktop/terminal.h"
#include "host/desktop/terminal_bounds.h"
#include "host/desktop/terminal_images.h"
#include "host/desktop/terminal_mosaic.h"
#include "host/desktop/terminal_queries.h"

namespace host {

// ---------------------------------------------------------------- the view

namespace {

enum class Kind { Kitty, Iterm, Sixels, Symbols };

// Sixels are terminal pixels: where the terminal does not say how wide a sixel picture may be,
// a wider one is drawn smaller, in fewer cells.
constexpr int kMaxSixelWidth = 640;
// Kitty's image number for the pictures: each one replaces the one before.
constexpr std::uint32_t kKittyImage = 1;

double CpuSeconds(clockid_t clock) {
  struct timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string Cup(int row, int col) {  // 0-based
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  return buf;
}

constexpr std::string_view kBeginSync = "\x1b[?2026h";
constexpr std::string_view kEndSync = "\x1b[?2026l";

// zlib's level for a PNG of this many pixels: small pictures compress well and fast at 3; a
// VESA picture takes twice as long at 3 as at 1 for a tenth less.
int PngLevel(int pixels) { return pixels > 200'000 ? 1 : 3; }

// Where the terminal's answers can be read: standard input when it is the same terminal as fd,
// else that terminal opened for reading (*opened); -1 when there is none or the program is not
// in the terminal's foreground (a read would stop it).
int AnswerFd(int fd, int* opened) {
  *opened = -1;
  struct stat out{}, in{};
  if (fstat(fd, &out) != 0) return -1;
  int r = -1;
  if (isatty(0) == 1 && fstat(0, &in) == 0 && in.st_rdev == out.st_rdev) {
    r = 0;
  } else {
    const char* name = ttyname(fd);
    if (!name) return -1;
    r = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (r < 0) return -1;
    *opened = r;
  }
  if (tcgetpgrp(r) != getpgrp()) {
    if (*opened >= 0) close(*opened), *opened = -1;
    return -1;
  }
  return r;
}

}  // namespace

struct TerminalView::Impl {
  int fd = 1;
  Kind kind = Kind::Symbols;
  MosaicColours colours = MosaicColours::Truecolour;
  bool quadrants = true;
  TerminalAnswers answers;
  int answeredCellW = 0, answeredCellH = 0;  // from the answers, where the terminal gave them
  // In a run whose keys are scripted nobody reads the terminal: it is kept without echo (so
  // that nothing typed and no late answer lands on the picture) and what comes is dropped.
  int answerFd = -1, openedFd = -1;
  std::unique_ptr<RawTerminal> quiet;

  // Shared with the show's thread.
  mutable std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  bool wantScreen = false;
  bool hasPending = false;
  bool previousKept = false;  // the last frame offered is the pending one or on the screen
  pc::Frame pending;
  TerminalStatus status;
  TerminalViewStats stats;

  // The writer's own.
  pc::Frame work, shown;  // the frame being drawn; the one on the screen
  bool haveShown = false;
  int termCols = 0, termRows = 0, cellW = 0, cellH = 0;
  PictureLayout layout;
  bool broken = false;  // the terminal refused a write: nothing more is drawn
  std::string lastStatus;
  std::chrono::steady_clock::time_point nextPicture{};
  // The bounds as credit (mosaics have a rate of their own, set when the kind is chosen).
  PictureBudget budget{kBytesPerSecond, kBurstSeconds, kCpuBurstSeconds};
  // The CPU the rest of the program takes, a share of wall time, from samples of about a second.
  double othersShare = 0;
  std::chrono::steady_clock::time_point sampleStart{};
  double sampleProcessCpu = 0, sampleConversionCpu = 0;

  // Pictures.
  std::unique_ptr<MosaicEncoder> mosaic;
  IndexedPicture indexed;
  SixelScratch sixelScratch;
  std::vector<std::uint8_t> png;
  PictureLayout placed;  // the cells the last image covered
  int sixelW = 0, sixelH = 0;

  ~Impl() {
    quiet.reset();
    if (openedFd >= 0) close(openedFd);
  }

  // The share of a core the next picture's conversion may take, after `conversion` seconds of it.
  double ConversionShare(std::chrono::steady_clock::time_point now, double conversion) {
    sampleConversionCpu += conversion;
    const double elapsed = std::chrono::duration<double>(now - sampleStart).count();
    if (sampleStart == std::chrono::steady_clock::time_point{} || elapsed > 5) {
      sampleStart = now;  // first picture, or after a long pause (Ctrl+Z, a still)
      sampleProcessCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      sampleConversionCpu = 0;
    } else if (elapsed >= 1) {
      const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      othersShare = std::max(0.0, (process - sampleProcessCpu - sampleConversionCpu) / elapsed);
      sampleStart = now;
      sampleProcessCpu = process;
      sampleConversionCpu = 0;
    }
    return std::clamp(kCpuPerSecond - othersShare, kMinCpuShare, kCpuPerSecond);
  }

  void QuerySize() {
    struct winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      termCols = ws.ws_col;
      termRows = ws.ws_row;
      cellW = ws.ws_xpixel > 0 ? ws.ws_xpixel / ws.ws_col : answeredCellW;
      cellH = ws.ws_ypixel > 0 ? ws.ws_ypixel / ws.ws_row : answeredCellH;
    } else if (termCols == 0) {
      termCols = 80, termRows = 24;
    }
    PictureLayout l = FitPicture(termCols, termRows, cellW, cellH);
    if (kind == Kind::Sixels && !l.Empty()) {
      // Within what the terminal allows a sixel picture (or the width assumed), 4:3.
      const int cw = CellW(), ch = CellH();
      const int maxW = answers.sixelMaxW > 0 ? answers.sixelMaxW : kMaxSixelWidth;
      const int maxH = answers.sixelMaxH > 0 ? answers.sixelMaxH : INT_MAX;
      if (l.cols * cw > maxW || l.rows * ch > maxH) {
        int w = std::min(maxW, l.cols * cw), h = w * 3 / 4;
        if (h > maxH) h = maxH, w = h * 4 / 3;
        l.cols = std::max(4, w / cw);
        l.rows = std::max(1, std::min(h / ch, static_cast<int>(std::lround(3.0 * l.cols * cw / (4.0 * ch)))));
        l.col = (termCols - l.cols) / 2;
        l.row = (termRows - 1 - l.rows) / 2;
      }
    }
    if (!(l == layout)) {
      if (mosaic) mosaic->Forget();
      placed = {};
    }
    layout = l;
  }
  int CellW() const { return cellW > 0 ? cellW : kAssumedCellW; }
  int CellH() const { return cellH > 0 ? cellH : kAssumedCellH; }

  // Writes through the screen's gate in one piece, so that a terminal without synchronized
  // output gets the picture whole, and a signal handler waits for it.
  bool Write(std::string_view bytes) {
    if (bytes.empty() || broken) return !broken;
    if (!PictureScreen::BeginWrite()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          usleep(1000);
          continue;
        }
        broken = true;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    PictureScreen::EndWrite();
    std::lock_guard<std::mutex> lk(m);
    stats.bytes += done;
    return !broken;
  }

  // The frame as a compressed PNG: its own palette where it has at most 256 colours.
  void EncodePng(const pc::Frame& f) {
    const int level = PngLevel(f.width * f.height);
    if (IndexPictureExactly(f.rgb.data(), f.width, f.height, 256, &indexed)) {
      EncodeIndexedPng(indexed, level, &png);
    } else {
      EncodeRgbPng(f.rgb.data(), f.width, f.height, level, &png);
    }
  }

  void DrawImage(const pc::Frame& f, std::string* out) {
    PictureLayout cells = layout;
    if (kind == Kind::Sixels) {
      // The cells' pixels, 4:3, in blocks that suit the raster.
      const int cw = CellW(), ch = CellH();
      const bool doubled = f.mode == pc::DisplayMode::Mode13h || f.mode == pc::DisplayMode::Planar;
      const PixelSize size = SixelPictureSize(layout.cols, layout.rows, cw, ch, f.width, f.height, doubled ? 2 : 1);
      const int w = size.width, h = size.height;
      sixelW = w, sixelH = h;
      cells.cols = (w + cw - 1) / cw;
      cells.rows = (h + ch - 1) / ch;
      cells.col = (termCols - cells.cols) / 2;
      cells.row = (termRows - 1 - cells.rows) / 2;
      const int registers = answers.colourRegisters > 0 ? std::min(256, answers.colourRegisters) : 256;
      IndexPicture(f.rgb.data(), f.width, f.height, registers, &indexed);
    } else {
      EncodePng(f);
    }
    // Another place or size: nothing of the last picture stays (kitty's is replaced).
    if (!(cells == placed) && kind != Kind::Kitty) *out += "\x1b[0m\x1b[2J";
    *out += Cup(cells.row, cells.col);
    if (kind == Kind::Sixels) {
      EncodeSixels(indexed, sixelW, sixelH, &sixelScratch, out);
    } else if (kind == Kind::Kitty) {
      EncodeKittyPng(png, cells.cols, cells.rows, kKittyImage, out);
    } else {
      EncodeItermPng(png, cells.cols, cells.rows, out);
    }
    placed = cells;
  }

  // The status line, when it says something new (or `force`).
  void AppendStatus(bool force, std::string* out) {
    TerminalStatus s;
    {
      std::lock_guard<std::mutex> lk(m);
      s = status;
    }
    const std::string text = StatusText(s, std::max(0, termCols - 1));
    if (!force && text == lastStatus) return;
    lastStatus = text;
    *out += Cup(termRows - 1, 0) + "\x1b[0m\x1b[2K" + text;
  }

  // In a run whose keys are scripted: whatever the terminal sent is dropped.
  void DropInput() {
    if (quiet) (void)quiet->ReadKeys();
  }
};

std::unique_ptr<TerminalView> TerminalView::Open(int fd, TerminalGraphics want, const std::vector<std::string>& env,
                                                 std::string* why) {
  if (want == TerminalGraphics::None) {
    *why = "pictures are off (--terminal-graphics none)";
    return nullptr;
  }
  if (isatty(fd) != 1) {
    *why = "the output is not a terminal";
    return nullptr;
  }
  std::string term;
  std::vector<gchar*> envp;
  for (const std::string& e : env) {
    if (e.rfind("TERM=", 0) == 0) term = e.substr(5);
    envp.push_back(const_cast<gchar*>(e.c_str()));
  }
  envp.push_back(nullptr);
  if (want == TerminalGraphics::Auto && (term.empty() || term == "dumb")) {
    *why = "the terminal (TERM=" + term + ") cannot place pictures";
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->fd = fd;

  // Asked first, before anything reads the keyboard: without echo, the answers taken out of
  // what comes back and the rest handed to the keyboard.
  if (!term.empty() && term != "dumb") {
    impl->answerFd = AnswerFd(fd, &impl->openedFd);
    if (impl->answerFd >= 0) {
      bool raw = false;
      if (RawTerminal::Engaged()) {
        raw = impl->answerFd == 0;  // the keyboard's, on standard input
      } else {
        impl->quiet = std::make_unique<RawTerminal>(impl->answerFd);
        raw = impl->quiet->Active();
      }
      if (raw) {
        std::string typed;
        impl->answers = AskTerminal(fd, impl->answerFd, term != "linux", kAnswerTimeout, &typed);
        if (!impl->quiet) RawTerminal::TypedBefore(typed);
      }
    }
  }
  const TerminalAnswers& a = impl->answers;
  impl->answeredCellW = a.cellW;
  impl->answeredCellH = a.cellH;
  struct winsize ws{};
  if ((a.cellW <= 0 || a.cellH <= 0) && a.textW > 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    impl->answeredCellW = a.textW / ws.ws_col;
    impl->answeredCellH = a.textH / ws.ws_row;
  }

  // What the environment says of the terminal, from libchafa's database of terminals.
  ChafaTermDb* db = chafa_term_db_get_default();
  ChafaTermInfo* ti = chafa_term_db_detect(db, envp.data());
  const auto have = [ti](ChafaTermSeq seq) { return chafa_term_info_have_seq(ti, seq) != 0; };
  const bool envKitty = have(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
  const bool envIterm = have(CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
  const bool envSixels = have(CHAFA_TERM_SEQ_BEGIN_SIXELS);
  const char* colours = "16 colours";
  if (have(CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) || a.kitty) {
    impl->colours = MosaicColours::Truecolour;
    colours = "truecolour";
  } else if (have(CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    impl->colours = MosaicColours::Indexed256;
    colours = "256 colours";
  } else {
    impl->colours = MosaicColours::Indexed16;
  }
  chafa_term_info_unref(ti);

  std::string found;  // how auto found it
  switch (want) {
    case TerminalGraphics::Kitty: impl->kind = Kind::Kitty; break;
    case TerminalGraphics::Iterm: impl->kind = Kind::Iterm; break;
    case TerminalGraphics::Sixels: impl->kind = Kind::Sixels; break;
    case TerminalGraphics::Symbols: impl->kind = Kind::Symbols; break;
    default:
      if (a.answered || a.kitty) {
        // The terminal said: kitty's images or sixels if it has them (iTerm2's from the
        // environment: it has no query of its own).
        impl->kind = a.kitty ? Kind::Kitty : envIterm ? Kind::Iterm : a.sixels ? Kind::Sixels : Kind::Symbols;
        found = ", asked";
      } else {
        impl->kind = envKitty ? Kind::Kitty : envIterm ? Kind::Iterm : envSixels ? Kind::Sixels : Kind::Symbols;
        found = ", from TERM";
      }
      break;
  }
  // Half blocks and quadrants: in every terminal font that has block elements at all. The
  // Linux console's font has the halves only.
  impl->quadrants = term != "linux";
  if (impl->kind == Kind::Symbols) {
    impl->mosaic = std::make_unique<MosaicEncoder>(impl->colours, impl->quadrants);
    impl->budget = PictureBudget(kMosaicBytesPerSecond, kBurstSeconds, kCpuBurstSeconds);
  }

  std::string enter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
  // A cut-off image or sequence is closed first (ST), then everything is put back.
  std::string leave = "\x1b\\\x1b[?2026l\x1b[0m";
  if (impl->kind == Kind::Kitty) leave += "\x1b_Ga=d,d=A,q=2\x1b\\";
  leave += "\x1b[?7h\x1b[?25h\x1b[?1049l";
  if (!PictureScreen::Acquire(fd, enter, leave)) {
    *why = "the terminal's screen is taken";
    return nullptr;
  }
  std::unique_ptr<TerminalView> view(new TerminalView(std::move(impl)));
  switch (view->impl_->kind) {
    case Kind::Kitty: view->describe_ = "kitty"; break;
    case Kind::Iterm: view->describe_ = "iterm"; break;
    case Kind::Sixels: view->describe_ = "sixels"; break;
    case Kind::Symbols: view->describe_ = std::string("symbols (") + colours + ")"; break;
  }
  view->describe_ += found;
  return view;
}

TerminalView::TerminalView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The signals of the terminal are the show's thread's to handle.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGWINCH, SIGCONT, SIGPIPE}) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  writer_ = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TerminalView::~TerminalView() {
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->quit = true;
  }
  impl_->cv.notify_all();
  if (writer_.joinable()) writer_.join();
  PictureScreen::Release();
}

void TerminalView::Present(const pc::Frame& f) {
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    ++impl_->stats.offered;
    // The same picture as the frame before, which is pending or shown already.
    if (f.unchanged && impl_->previousKept) {
      ++impl_->stats.unchanged;
      return;
    }
    // Not taken before the next frame comes: not even copied.
    const auto frame = std::chrono::nanoseconds(f.duration / 1000);
    if (impl_->wantScreen && PictureScreen::Up() && std::chrono::steady_clock::now() + frame < impl_->nextPicture) {
      ++impl_->stats.dropped;
      impl_->previousKept = false;
      return;
    }
    impl_->previousKept = true;
    if (impl_->hasPending) ++impl_->stats.dropped;
    pc::Frame& p = impl_->pending;
    p.number = f.number, p.time = f.time, p.duration = f.duration, p.mode = f.mode;
    p.width = f.width, p.height = f.height, p.aspectNum = f.aspectNum, p.aspectDen = f.aspectDen;
    p.drawn = f.drawn, p.unchanged = f.unchanged;
    p.rgb.assign(f.rgb.begin(), f.rgb.end());
    impl_->hasPending = true;
    impl_->wantScreen = true;
  }
  impl_->cv.notify_one();
}

void TerminalView::SetStatus(const TerminalStatus& s) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->status = s;
}

void TerminalView::LeaveScreen() {
  std::unique_lock<std::mutex> lk(impl_->m);
  if (!impl_->wantScreen && !PictureScreen::Up()) return;
  impl_->wantScreen = false;
  if (impl_->hasPending) ++impl_->stats.dropped;
  impl_->hasPending = false;
  impl_->previousKept = false;
  impl_->cv.notify_all();
  impl_->cv.wait_for(lk, std::chrono::seconds(2), [] { return !PictureScreen::Up(); });
}

bool TerminalView::OnScreen() const { return PictureScreen::Up(); }

TerminalViewStats TerminalView::Stats() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->stats;
}

void TerminalView::Loop() {
  Impl& v = *impl_;
  using SteadyClock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(50);
  std::unique_lock<std::mutex> lk(v.m);
  for (;;) {
    const auto now = SteadyClock::now();
    const auto wake = v.hasPending && now < v.nextPicture ? std::min(v.nextPicture, now + kTick) : now + kTick;
    v.cv.wait_until(lk, wake, [&] {
      return v.quit || (!v.wantScreen && PictureScreen::Up()) ||
             (v.hasPending && SteadyClock::now() >= v.nextPicture);
    });
    if (v.quit) break;
    lk.unlock();
    v.DropInput();
    lk.lock();
    if (!v.wantScreen) {
      if (PictureScreen::Up()) {
        lk.unlock();
        PictureScreen::Leave();
        lk.lock();
        v.haveShown = false;
        v.lastStatus.clear();
        v.placed = {};
        v.cv.notify_all();
      }
      continue;
    }
    if (v.broken) {
      v.hasPending = false;
      continue;
    }
    const bool take = v.hasPending && SteadyClock::now() >= v.nextPicture;
    if (take) {
      std::swap(v.work, v.pending);
      v.hasPending = false;
    }
    lk.unlock();

    bool full = false;
    std::string out;
    if (!PictureScreen::Up()) {
      if (!take || !PictureScreen::Enter()) {
        lk.lock();
        continue;
      }
      PictureScreen::TakeResized();
      PictureScreen::TakeRedraw();
      v.QuerySize();
      v.placed = {};
      full = true;
    }
    if (PictureScreen::TakeResized()) {
      const PictureLayout before = v.layout;
      v.QuerySize();
      if (!(before == v.layout)) out += "\x1b[0m\x1b[2J";
      full = true;
    }
    if (PictureScreen::TakeRedraw()) full = true;
    if (full) {
      v.placed = {};
      if (v.mosaic) v.mosaic->Forget();
    }

    const pc::Frame* f = nullptr;
    if (take) {
      const bool same = v.haveShown && v.work.width == v.shown.width && v.work.height == v.shown.height &&
                        v.work.rgb == v.shown.rgb;
      if (same && !full) {
        lk.lock();
        ++v.stats.unchanged;
        lk.unlock();
      } else {
        std::swap(v.shown, v.work);
        v.haveShown = true;
        f = &v.shown;
      }
    } else if (full && v.haveShown) {
      f = &v.shown;
    }

    if (f && !v.layout.Empty()) {
      const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      std::string picture(kBeginSync);
      picture += out;
      if (v.kind == Kind::Symbols) {
        v.mosaic->Draw(*f, v.layout, full, &picture);
      } else {
        v.DrawImage(*f, &picture);
      }
      v.AppendStatus(full, &picture);
      picture += kEndSync;
      const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      const bool ok = v.Write(picture);
      // The next picture waits until this one's bytes and conversion fit the bounds.
      const auto written = SteadyClock::now();
      const double wait = v.budget.Spend(std::chrono::duration<double>(written.time_since_epoch()).count(),
                                         picture.size(), f->mode, cpu, v.ConversionShare(written, cpu));
      lk.lock();
      if (ok) ++v.stats.drawn;
      v.nextPicture = written + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait));
      if (!ok) {
        // Cut short: the next one is drawn whole.
        if (v.mosaic) v.mosaic->Forget();
        v.placed = {};
      }
      continue;
    }
    if (PictureScreen::Up()) {
      v.AppendStatus(full, &out);
      v.Write(out);
    }
    lk.lock();
  }
}

}  // namespace host

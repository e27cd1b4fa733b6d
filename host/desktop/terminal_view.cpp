#include "host/desktop/terminal_view.h"

#include <chafa.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/desktop/terminal.h"

namespace host {

// ---------------------------------------------------------------- the view

namespace {

enum class Kind { Kitty, Iterm, Sixels, Symbols };

// Sixels are terminal pixels: a picture wider than this is drawn smaller, in fewer cells.
constexpr int kMaxSixelWidth = 640;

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

}  // namespace

struct TerminalView::Impl {
  int fd = 1;
  Kind kind = Kind::Symbols;
  ChafaCanvasMode canvasMode = CHAFA_CANVAS_MODE_TRUECOLOR;
  ChafaTermInfo* termInfo = nullptr;
  ChafaSymbolMap* symbols = nullptr;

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
  // The CPU the rest of the program takes, a share of wall time, from samples of about a second.
  double othersShare = 0;
  std::chrono::steady_clock::time_point sampleStart{};
  double sampleProcessCpu = 0, sampleConversionCpu = 0;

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
  // Symbols: the picture scaled to 8x8 dots per cell (chafa's own cell raster), now and as
  // last sent, and one canvas per cell row so that only the rows that changed are redone.
  std::vector<std::uint8_t> dots, sentDots;
  std::vector<ChafaCanvas*> rowCanvases;
  // Images: one canvas for the picture, for a layout and a cell size in image pixels.
  ChafaCanvas* imageCanvas = nullptr;
  int imageCellW = 0, imageCellH = 0;
  PictureLayout imageLayout;

  ~Impl() {
    DropCanvases();
    if (symbols) chafa_symbol_map_unref(symbols);
    if (termInfo) chafa_term_info_unref(termInfo);
  }
  void DropCanvases() {
    for (ChafaCanvas* c : rowCanvases) chafa_canvas_unref(c);
    rowCanvases.clear();
    if (imageCanvas) chafa_canvas_unref(imageCanvas);
    imageCanvas = nullptr;
    sentDots.clear();
  }

  ChafaCanvasConfig* NewConfig(int cols, int rows) const {
    ChafaCanvasConfig* cfg = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(cfg, cols, rows);
    chafa_canvas_config_set_canvas_mode(cfg, canvasMode);
    chafa_canvas_config_set_symbol_map(cfg, symbols);
    chafa_canvas_config_set_work_factor(cfg, 0.0f);
    chafa_canvas_config_set_preprocessing_enabled(cfg, FALSE);
    chafa_canvas_config_set_optimizations(cfg, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    if (canvasMode != CHAFA_CANVAS_MODE_TRUECOLOR) chafa_canvas_config_set_dither_mode(cfg, CHAFA_DITHER_MODE_ORDERED);
    return cfg;
  }

  void QuerySize() {
    struct winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      termCols = ws.ws_col;
      termRows = ws.ws_row;
      cellW = ws.ws_xpixel > 0 ? ws.ws_xpixel / ws.ws_col : 0;
      cellH = ws.ws_ypixel > 0 ? ws.ws_ypixel / ws.ws_row : 0;
    } else if (termCols == 0) {
      termCols = 80, termRows = 24;
    }
    PictureLayout l = FitPicture(termCols, termRows, cellW, cellH);
    if (kind == Kind::Sixels && !l.Empty()) {
      const int cw = cellW > 0 ? cellW : kAssumedCellW;
      if (l.cols * cw > kMaxSixelWidth) {
        const int cols = std::max(4, kMaxSixelWidth / cw);
        const int ch = cellH > 0 ? cellH : kAssumedCellH;
        l.cols = cols;
        l.rows = std::max(1, static_cast<int>(std::lround(3.0 * cols * cw / (4.0 * ch))));
        l.col = (termCols - l.cols) / 2;
        l.row = (termRows - 1 - l.rows) / 2;
      }
    }
    if (!(l == layout)) DropCanvases();
    layout = l;
  }

  // Writes through the screen's gate, in pieces, so that a signal handler can come in between.
  bool Write(std::string_view bytes) {
    constexpr std::size_t kPiece = 16384;
    while (!bytes.empty() && !broken) {
      if (!PictureScreen::BeginWrite()) return false;
      const std::size_t n = std::min(kPiece, bytes.size());
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(fd, bytes.data() + done, n - done);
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
      bytes.remove_prefix(done);
    }
    return !broken;
  }

  // The frame scaled to the cells' dot raster, nearest dot; the frame's own aspect is the
  // monitor's 4:3 whatever its raster, so it is stretched to the layout as it is.
  void ScaleToDots(const pc::Frame& f) {
    const int pw = layout.cols * 8, ph = layout.rows * 8;
    dots.resize(static_cast<std::size_t>(pw) * ph * 3);
    std::vector<int> sx(static_cast<std::size_t>(pw));
    for (int x = 0; x < pw; ++x) sx[static_cast<std::size_t>(x)] = static_cast<int>((2LL * x + 1) * f.width / (2LL * pw)) * 3;
    for (int y = 0; y < ph; ++y) {
      const int srcY = static_cast<int>((2LL * y + 1) * f.height / (2LL * ph));
      const std::uint8_t* src = f.row(srcY);
      std::uint8_t* dst = dots.data() + static_cast<std::size_t>(y) * pw * 3;
      for (int x = 0; x < pw; ++x) {
        const std::uint8_t* p = src + sx[static_cast<std::size_t>(x)];
        dst[0] = p[0], dst[1] = p[1], dst[2] = p[2];
        dst += 3;
      }
    }
  }

  void DrawSymbols(const pc::Frame& f, bool full, std::string* out) {
    if (rowCanvases.empty()) {
      ChafaCanvasConfig* cfg = NewConfig(layout.cols, 1);
      for (int r = 0; r < layout.rows; ++r) rowCanvases.push_back(chafa_canvas_new(cfg));
      chafa_canvas_config_unref(cfg);
      full = true;
    }
    ScaleToDots(f);
    const std::size_t rowBytes = static_cast<std::size_t>(layout.cols) * 8 * 8 * 3;
    if (sentDots.size() != dots.size()) full = true;
    for (int r = 0; r < layout.rows; ++r) {
      const std::uint8_t* band = dots.data() + rowBytes * static_cast<std::size_t>(r);
      if (!full && std::memcmp(band, sentDots.data() + rowBytes * static_cast<std::size_t>(r), rowBytes) == 0) continue;
      ChafaCanvas* c = rowCanvases[static_cast<std::size_t>(r)];
      chafa_canvas_draw_all_pixels(c, CHAFA_PIXEL_RGB8, band, layout.cols * 8, 8, layout.cols * 8 * 3);
      GString* s = chafa_canvas_print(c, termInfo);
      *out += Cup(layout.row + r, layout.col);
      out->append(s->str, s->len);
      g_string_free(s, TRUE);
    }
    sentDots.swap(dots);
  }

  void DrawImage(const pc::Frame& f, std::string* out) {
    // Kitty and iTerm2 scale the image to its cells: it is sent near the frame's own
    // resolution. Sixels are the terminal's pixels: the cells' own size.
    int cw, ch;
    if (kind == Kind::Sixels) {
      cw = cellW > 0 ? cellW : kAssumedCellW;
      ch = cellH > 0 ? cellH : kAssumedCellH;
    } else {
      const int targetW = std::min(f.width, 640);
      const int targetH = targetW * 3 / 4;
      cw = std::max(1, static_cast<int>(std::lround(static_cast<double>(targetW) / layout.cols)));
      ch = std::max(1, static_cast<int>(std::lround(static_cast<double>(targetH) / layout.rows)));
    }
    if (!imageCanvas || cw != imageCellW || ch != imageCellH || !(imageLayout == layout)) {
      if (imageCanvas) chafa_canvas_unref(imageCanvas);
      ChafaCanvasConfig* cfg = NewConfig(layout.cols, layout.rows);
      chafa_canvas_config_set_pixel_mode(cfg, kind == Kind::Kitty    ? CHAFA_PIXEL_MODE_KITTY
                                              : kind == Kind::Iterm ? CHAFA_PIXEL_MODE_ITERM2
                                                                    : CHAFA_PIXEL_MODE_SIXELS);
      chafa_canvas_config_set_cell_geometry(cfg, cw, ch);
      imageCanvas = chafa_canvas_new(cfg);
      chafa_canvas_config_unref(cfg);
      imageCellW = cw, imageCellH = ch, imageLayout = layout;
    }
    chafa_canvas_draw_all_pixels(imageCanvas, CHAFA_PIXEL_RGB8, f.rgb.data(), f.width, f.height, f.width * 3);
    GString* s = chafa_canvas_print(imageCanvas, termInfo);
    std::string img(s->str, s->len);
    g_string_free(s, TRUE);
    if (kind == Kind::Kitty) {
      // One image id for every picture, so that each replaces the last instead of piling up;
      // no replies from the terminal (they would arrive as keys), and the cursor stays put.
      constexpr std::string_view kStart = "\x1b_Ga=T,";
      const std::size_t at = img.find(kStart);
      if (at != std::string::npos) img.insert(at + kStart.size(), "i=1,q=2,C=1,");
    }
    *out += Cup(layout.row, layout.col);
    *out += img;
  }

  void WriteStatus(bool force) {
    TerminalStatus s;
    {
      std::lock_guard<std::mutex> lk(m);
      s = status;
    }
    const std::string text = StatusText(s, std::max(0, termCols - 1));
    if (!force && text == lastStatus) return;
    lastStatus = text;
    Write(Cup(termRows - 1, 0) + "\x1b[0m\x1b[2K" + text);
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
  ChafaTermDb* db = chafa_term_db_get_default();
  impl->termInfo = chafa_term_db_detect(db, envp.data());
  ChafaTermInfo* ti = impl->termInfo;
  const auto have = [ti](ChafaTermSeq seq) { return chafa_term_info_have_seq(ti, seq) != 0; };
  switch (want) {
    case TerminalGraphics::Kitty: impl->kind = Kind::Kitty; break;
    case TerminalGraphics::Iterm: impl->kind = Kind::Iterm; break;
    case TerminalGraphics::Sixels: impl->kind = Kind::Sixels; break;
    case TerminalGraphics::Symbols: impl->kind = Kind::Symbols; break;
    default:
      impl->kind = have(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ? Kind::Kitty
                   : have(CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)         ? Kind::Iterm
                   : have(CHAFA_TERM_SEQ_BEGIN_SIXELS)               ? Kind::Sixels
                                                                     : Kind::Symbols;
      break;
  }
  // Colours of the mosaic: the best the terminal has.
  const char* colours = "16 colours";
  if (have(CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    impl->canvasMode = CHAFA_CANVAS_MODE_TRUECOLOR;
    colours = "truecolour";
  } else if (have(CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    impl->canvasMode = CHAFA_CANVAS_MODE_INDEXED_240;
    colours = "256 colours";
  } else {
    impl->canvasMode = CHAFA_CANVAS_MODE_INDEXED_16;
  }
  if (want != TerminalGraphics::Auto) {
    // Asked for by name: the sequences come from the full set where the terminal's entry
    // lacks them.
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
    chafa_term_info_supplement(ti, fallback);
    chafa_term_info_unref(fallback);
  }
  // Half blocks and quadrants: in every terminal font that has block elements at all. The
  // Linux console's font has the halves only.
  impl->symbols = chafa_symbol_map_new();
  auto tags = static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_HALF);
  if (term != "linux") tags = static_cast<ChafaSymbolTags>(tags | CHAFA_SYMBOL_TAG_QUAD);
  chafa_symbol_map_add_by_tags(impl->symbols, tags);
  // The writer converts on its own thread: libchafa's helpers would only add to the CPU.
  chafa_set_n_threads(1);

  std::string enter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
  // A cut-off image or sequence is closed first (ST), then everything is put back.
  std::string leave = "\x1b\\\x1b[?2026l\x1b[0m";
  if (impl->kind == Kind::Kitty) leave += "\x1b_Ga=d,q=2\x1b\\";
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
    if (!v.wantScreen) {
      if (PictureScreen::Up()) {
        lk.unlock();
        PictureScreen::Leave();
        lk.lock();
        v.haveShown = false;
        v.lastStatus.clear();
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
    if (!PictureScreen::Up()) {
      if (!take || !PictureScreen::Enter()) {
        lk.lock();
        continue;
      }
      PictureScreen::TakeResized();
      PictureScreen::TakeRedraw();
      v.QuerySize();
      full = true;
    }
    if (PictureScreen::TakeResized()) {
      const PictureLayout before = v.layout;
      v.QuerySize();
      if (!(before == v.layout)) v.Write("\x1b[0m\x1b[2J");
      full = true;
    }
    if (PictureScreen::TakeRedraw()) full = true;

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
      const auto started = SteadyClock::now();
      const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      std::string out(kBeginSync);
      if (v.kind == Kind::Symbols) {
        v.DrawSymbols(*f, full, &out);
      } else {
        v.DrawImage(*f, &out);
      }
      const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      out += kEndSync;
      const bool ok = v.Write(out);
      v.WriteStatus(full);
      // The next picture waits until this one's bytes and conversion fit the bounds.
      const double share = v.ConversionShare(SteadyClock::now(), cpu);
      const double wait = std::max({static_cast<double>(out.size()) / kBytesPerSecond, cpu / share,
                                    1.0 / kMaxPicturesPerSecond});
      lk.lock();
      if (ok) ++v.stats.drawn;
      v.nextPicture = started + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait));
      if (!ok) v.sentDots.clear();  // cut short: the next one is drawn whole
      continue;
    }
    if (PictureScreen::Up()) v.WriteStatus(full);
    lk.lock();
  }
}

}  // namespace host

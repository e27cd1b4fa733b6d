/*
 * Shows the emulated PC's frames in an SDL window and turns window events into emulated keys and
 * requests to the host. OnFrame drives it: it keeps the new picture, handles events until the
 * pacer says the frame is due, then either draws and presents it or counts it as unchanged or
 * dropped. Event handlers only change state in Impl, such as quit, paused, redraw and the key
 * queue; the waiting loop reads it and the Take methods empty it. Render must come before each
 * Present, because the back buffer's content is undefined once it has been presented. Open
 * finishes the renderer, refresh rate and vsync measurement before it hands out a Window.
 */
#include "host/desktop/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/common/png_writer.h"
#include "host/desktop/terminal.h"

namespace host {

// ---------------------------------------------------------------- keys

namespace {

// SDL's scancodes are the USB HID usages the key table is written in.
static_assert(SDL_SCANCODE_A == usb::A && SDL_SCANCODE_0 == usb::Digit0 && SDL_SCANCODE_F12 == usb::F12 &&
              SDL_SCANCODE_KP_ENTER == usb::KpEnter && SDL_SCANCODE_NONUSBACKSLASH == usb::NonUsBackslash &&
              SDL_SCANCODE_PAUSE == usb::Pause && SDL_SCANCODE_KP_PERIOD == usb::KpPeriod);

// SDL's Shift, Ctrl and Alt masks each cover the left and the right key, so either one sets the
// state.
KeyState StateOf(unsigned mod) {
  KeyState s;
  s.shift = mod & KMOD_SHIFT;
  s.ctrl = mod & KMOD_CTRL;
  s.alt = mod & KMOD_ALT;
  s.capsLock = mod & KMOD_CAPS;
  s.numLock = mod & KMOD_NUM;
  return s;
}

}  // namespace

// The scancode goes to the shared table unconverted; this relies on the numbering the
// static_assert above samples.
HostAction HostActionFor(int sc, unsigned mod) { return HostActionForUsage(sc, StateOf(mod)); }

std::optional<pc::KeyCode> BiosKeyFor(int sc, unsigned mod) { return BiosKeyForUsage(sc, StateOf(mod)); }

// ---------------------------------------------------------------- window

struct Window::Impl {
  WindowOptions options;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* frameTexture = nullptr;  // native raster, nearest
  // The size the texture was made for; EnsureTexture compares it with the wanted size to decide
  // whether to make a new one.
  int frameTexW = 0, frameTexH = 0;
  SDL_Texture* prescaled = nullptr;     // integer multiple of the raster, sampled linearly
  int prescaledW = 0, prescaledH = 0;
  // Stands when the renderer reports no limit of its own.
  int maxTexture = 8192;
  std::string rendererName;
  double refreshHz = 60;
  bool vsync = true;  // presents wait for the display's refresh (measured at start)
  int windowedW = 0, windowedH = 0;  // size before fullscreen
  int viewportW = 0, viewportH = 0;  // drawable size the viewport was set for
  long long captureFrame = -1;        // NL_WINDOW_CAPTURE
  std::string captureDir;

  pc::Frame frame;          // the last frame received
  bool haveFrame = false;
  // The picture moves through three stages, each with its flag: uploaded to frameTexture
  // (frameDirty cleared), enlarged into prescaled (prescaledCurrent), sent to the display
  // (onScreen). A changed picture starts again at the first stage, while a mere redraw reuses
  // whatever is still current.
  bool frameDirty = false;  // not yet uploaded
  bool prescaledCurrent = false;  // the prescaled texture holds the current frame
  bool onScreen = false;          // the window shows the current frame as it is now

  std::vector<pc::KeyCode> keys;
  bool quit = false;
  bool paused = false;
  bool fastForward = false;
  // Tells OnFrame to line the pacer up again, since the virtual clock ran ahead of the wall clock
  // meanwhile.
  bool fastForwardEnded = false;
  bool redraw = false;  // the window needs the picture drawn again (exposed, resized)
  int sceneSteps = 0;      // Ctrl+PgDn/PgUp presses not yet taken
  std::string seeking;     // the scene the host is running to, for the title
  bool resync = false;     // the virtual clock jumped

  Pacer pacer;
  RefreshModel refresh{60};
  // False until OnFrame has returned once; before that lastReturn holds no usable time.
  bool returned = false;
  WallClock::time_point lastReturn{};

  // Also runs when Open fails halfway, hence the null checks. Textures go before their renderer
  // and the renderer before its window. The final call pairs with the SDL_InitSubSystem in Open,
  // which has succeeded by the time an Impl exists.
  ~Impl() {
    WritePacingReport();
    if (prescaled) SDL_DestroyTexture(prescaled);
    if (frameTexture) SDL_DestroyTexture(frameTexture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // NL_WINDOW_CAPTURE=N:DIR: the window's own pixels, as drawn for the first frame numbered N
  // or later that it shows, go to DIR/window-<frame>.png (for end-to-end tests).
  void ReadCaptureRequest() {
    const char* request = std::getenv("NL_WINDOW_CAPTURE");
    if (!request || !*request) return;
    const std::string text = request;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // The number must end exactly at the colon: "12:out" gives frame 12 and directory "out", while
    // "12x:out" and "-1:out" are ignored.
    if (end != text.c_str() + colon || n < 0) return;
    captureFrame = n;
    // The split is at the first colon, so the directory may contain further ones.
    captureDir = text.substr(colon + 1);
  }

  // Reads back the back buffer as drawn, before it is presented.
  void CaptureIfAsked() {
    // The negative test comes first, so the cast only sees a real frame number.
    if (captureFrame < 0 || frame.number < static_cast<std::uint64_t>(captureFrame)) return;
    // Cleared before the attempt, so a failed capture is reported once and not tried again on
    // every later frame.
    captureFrame = -1;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    // Three bytes per pixel with no padding between rows, matching the pitch of w * 3 given to SDL
    // below.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    std::string error;
    const std::string path =
        (std::filesystem::path(captureDir) / ("window-" + std::to_string(frame.number) + ".png")).string();
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0) {
      Note(std::string("window capture failed: ") + SDL_GetError());
    } else if (!WriteRgbPng(path, rgb.data(), w, h, 1, 1, &error)) {
      Note("window capture failed: " + error);
    }
  }

  // NL_PACING_REPORT=FILE: one line of pacing figures when the window closes.
  void WritePacingReport() const {
    const char* path = std::getenv("NL_PACING_REPORT");
    if (!path || !*path) return;
    // Append mode lets several runs collect their lines in one file.
    std::FILE* f = std::fopen(path, "a");
    if (!f) return;
    const PacingStats s = pacer.Stats();
    std::fprintf(f,
                 "presented %llu unchanged %llu dropped %llu resyncs %llu median %.3f ms worst %.3f ms "
                 "renderer %s refresh %.0f Hz vsync %s\n",
                 static_cast<unsigned long long>(s.presented), static_cast<unsigned long long>(s.unchanged),
                 static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.resyncs),
                 s.medianErrorMs, s.worstErrorMs, rendererName.c_str(), refreshHz, vsync ? "yes" : "no");
    std::fclose(f);
  }

  void Note(const std::string& text) {
    if (options.note) {
      options.note(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    }
  }

  // Builds the whole title afresh from the current state, so callers change the state first and
  // then call this. Pause takes precedence over fast-forward, as in "Neon Lagoon [to X] [paused]".
  void UpdateTitle() {
    std::string t = options.title;
    if (!seeking.empty()) t += " [to " + seeking + "]";
    if (paused) t += " [paused]";
    else if (fastForward) t += " [fast-forward]";
    SDL_SetWindowTitle(window, t.c_str());
  }

  bool Visible() const {
    const Uint32 flags = SDL_GetWindowFlags(window);
    return !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
  }

  // Do presents wait for the refresh? A few black presents in a row tell: with vsync they
  // come one refresh apart once any queue of the display is full.
  void CalibrateVsync() {
    // The first presents may return at once while a queue fills, so only the last four gaps,
    // t[4]-t[3] to t[7]-t[6], are used. No frame has arrived yet when Open calls this, so Render
    // draws black.
    constexpr int kPresents = 8;
    WallClock::time_point t[kPresents];
    for (int i = 0; i < kPresents; ++i) {
      Render();
      SDL_RenderPresent(renderer);
      t[i] = WallClock::now();
    }
    std::vector<WallClock::duration> gaps;
    for (int i = kPresents - 4; i < kPresents; ++i) gaps.push_back(t[i] - t[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    // With four sorted gaps the median is the mean of the middle two, so one very long or very
    // short gap does not decide the result.
    const WallClock::duration median = (gaps[1] + gaps[2]) / 2;
    // Presents count as synchronised when the median gap is at least 60% of a refresh: at 60 Hz
    // the period is about 16.7 ms and the limit about 10 ms. If vsync was not asked for, the
    // answer is no whatever was measured.
    vsync = options.vsync && median * 10 >= refresh.Period() * 6;
    refresh.SetVsync(vsync);
  }

  void ReadRefreshRate() {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window);
    // SDL gives a rate of 0 when it does not know it; the previous value then stays.
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
      if (mode.refresh_rate != static_cast<int>(refreshHz + 0.5)) {
        refreshHz = mode.refresh_rate;
        // A new model starts without the measured vsync state, so it has to be told again.
        refresh = RefreshModel(refreshHz);
        refresh.SetVsync(vsync);
      }
    }
  }

  void ToggleFullscreen() {
    const bool on = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (!on) {
      // The size must be read before the switch, as afterwards it is the desktop's. A window
      // opened in fullscreen has no saved size, so leaving fullscreen then keeps the size SDL
      // gives it.
      SDL_GetWindowSize(window, &windowedW, &windowedH);
      SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowFullscreen(window, 0);
      // Without a window manager nobody puts the old size back.
      if (windowedW > 0 && windowedH > 0) SDL_SetWindowSize(window, windowedW, windowedH);
    }
    redraw = true;
  }

  void Screenshot() {
    std::vector<std::string> paths;
    std::string error;
    if (SaveScreenshot(options.screenshotDir, &paths, &error)) {
      std::string text = "Screenshot:";
      for (const std::string& p : paths) text += " " + p;
      Note(text);
    } else {
      Note("Screenshot failed: " + error);
    }
  }

  bool SaveScreenshot(const std::string& dir, std::vector<std::string>* paths, std::string* error) {
    if (!haveFrame) {
      if (error) *error = "no frame shown yet";
      return false;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // Both files of a pair share one number, so a number counts as taken when either name exists:
    // a leftover 0003-4x3 file alone is enough to move on to 0004.
    for (int n = 1; n <= 9999; ++n) {
      char stem[32];
      std::snprintf(stem, sizeof stem, "neonlagoon-%04d", n);
      const fs::path raw = fs::path(dir) / (std::string(stem) + ".png");
      const fs::path wide = fs::path(dir) / (std::string(stem) + "-4x3.png");
      if (fs::exists(raw, ec) || fs::exists(wide, ec)) continue;
      // The native file is written first. If the scaled one then fails, the first stays on disk
      // and *paths is left untouched.
      if (!WritePng(raw.string(), frame, error)) return false;
      const Rect size = ScreenshotSize(frame.height);
      const std::vector<std::uint8_t> scaled =
          SharpBilinear(frame.rgb.data(), frame.width, frame.height, size.w, size.h);
      if (!WriteRgbPng(wide.string(), scaled.data(), size.w, size.h, 1, 1, error)) return false;
      if (paths) *paths = {raw.string(), wide.string()};
      return true;
    }
    if (error) *error = "no free screenshot name in " + dir;
    return false;
  }

  void HandleKeyDown(const SDL_KeyboardEvent& k) {
    const int sc = k.keysym.scancode;
    const unsigned mod = k.keysym.mod;
    const HostAction action = HostActionFor(sc, mod);
    if (action != HostAction::None) {
      // Host keys act once per press: holding Alt+Enter must not flip fullscreen back and forth.
      // The repeats are swallowed too and do not reach the PC.
      if (k.repeat) return;
      switch (action) {
        case HostAction::ToggleFullscreen: ToggleFullscreen(); break;
        case HostAction::Screenshot: Screenshot(); break;
        case HostAction::FastForward:
          if (!paused) {
            fastForward = true;
            UpdateTitle();
          }
          break;
        case HostAction::Pause:
          paused = !paused;
          // Pausing ends fast-forward, so when the pause is lifted the PC goes on at normal speed.
          if (paused) EndFastForward();
          UpdateTitle();
          break;
        case HostAction::Quit: quit = true; break;
        case HostAction::NextScene: ++sceneSteps; break;
        case HostAction::PreviousScene: --sceneSteps; break;
        case HostAction::None: break;
      }
      return;
    }
    // Tested after the host's keys, which must keep working in a pause or it could not be lifted
    // from the keyboard.
    if (paused) return;
    // Repeats of ordinary keys are queued like first presses, so a held key keeps typing.
    if (const auto key = BiosKeyFor(sc, mod)) keys.push_back(*key);
  }

  // Does nothing unless fast-forward is on, so a key release, a loss of focus or a pause can call
  // it without checking.
  void EndFastForward() {
    if (!fastForward) return;
    fastForward = false;
    fastForwardEnded = true;
    UpdateTitle();
  }

  void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT: quit = true; break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: quit = true; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: EndFastForward(); break;  // its key-up may never come
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN: redraw = true; break;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED: ReadRefreshRate(); break;
          default: break;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
        // Only render targets lose their content here; frameTexture is still good, so the
        // enlargement is redone without a new upload.
        prescaledCurrent = false;
        redraw = true;
        break;
      case SDL_RENDER_DEVICE_RESET:
        // Every texture is gone: make them again from the kept frame.
        if (prescaled) SDL_DestroyTexture(prescaled);
        if (frameTexture) SDL_DestroyTexture(frameTexture);
        prescaled = frameTexture = nullptr;
        prescaledW = prescaledH = frameTexW = frameTexH = 0;
        // The kept frame has to be uploaded again, if there is one.
        frameDirty = haveFrame;
        redraw = true;
        break;
      case SDL_KEYDOWN: HandleKeyDown(e.key); break;
      case SDL_KEYUP:
        // Alt is not checked, so fast-forward also ends when Alt was let go before F12.
        if (e.key.keysym.scancode == SDL_SCANCODE_F12) EndFastForward();
        break;
      default: break;
    }
  }

  void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleEvent(e);
  }

  // Makes *tex a w x h texture; *created says whether it is a new one (its content undefined).
  bool EnsureTexture(SDL_Texture** tex, int* tw, int* th, int w, int h, int access,
                     SDL_ScaleMode scale, bool* created = nullptr) {
    // A texture of the right size is reused with its content. On failure the pointer is null and
    // the stored size 0, so the next call tries again.
    if (created) *created = false;
    if (*tex && *tw == w && *th == h) return true;
    if (created) *created = true;
    if (*tex) SDL_DestroyTexture(*tex);
    *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, access, w, h);
    if (!*tex) {
      *tw = *th = 0;
      return false;
    }
    // The scale mode belongs to the texture being copied from: nearest keeps pixel edges hard in
    // the enlargement, linear smooths the final fit to the window.
    SDL_SetTextureScaleMode(*tex, scale);
    SDL_SetTextureBlendMode(*tex, SDL_BLENDMODE_NONE);
    *tw = w;
    *th = h;
    return true;
  }

  // Draws the picture into the back buffer: black, then the last frame in the 4:3 area.
  void Render() {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    SDL_SetRenderTarget(renderer, nullptr);
    if (ow != viewportW || oh != viewportH) {
      // The renderer learns of a new size only from its window event, which does not always
      // come (fullscreen without a window manager): the viewport follows the drawable here.
      SDL_RenderSetViewport(renderer, nullptr);
      viewportW = ow;
      viewportH = oh;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    // Cleared before the early returns, so black alone also answers a redraw request. A frame that
    // could not be uploaded keeps frameDirty and is picked up by a later call.
    redraw = false;
    if (!haveFrame) return;
    const Rect r = FitFourByThree(ow, oh);
    if (r.w <= 0 || r.h <= 0) return;
    const int w = frame.width, h = frame.height;
    if (!EnsureTexture(&frameTexture, &frameTexW, &frameTexH, w, h, SDL_TEXTUREACCESS_STREAMING,
                       SDL_ScaleModeNearest))
      return;
    if (frameDirty) {
      SDL_UpdateTexture(frameTexture, nullptr, frame.rgb.data(), w * 3);
      frameDirty = false;
      prescaledCurrent = false;
    }
    // The factors are whole numbers per axis: with 3 and 4, a 320x200 raster would make a 960x800
    // texture, which is then stretched to the picture area.
    const Prescale k = PrescaleFor(w, h, r.w, r.h, maxTexture);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    bool created = false;
    if (!EnsureTexture(&prescaled, &prescaledW, &prescaledH, w * k.x, h * k.y,
                       SDL_TEXTUREACCESS_TARGET, SDL_ScaleModeLinear, &created)) {
      SDL_RenderCopy(renderer, frameTexture, nullptr, &dst);  // no render targets: nearest only
      return;
    }
    if (created) prescaledCurrent = false;
    if (!prescaledCurrent) {
      // Integer nearest-neighbour prescale, done once per picture.
      SDL_SetRenderTarget(renderer, prescaled);
      SDL_RenderCopy(renderer, frameTexture, nullptr, nullptr);
      // Drawing must go back to the window before the final copy, or the texture would be copied
      // onto itself.
      SDL_SetRenderTarget(renderer, nullptr);
      prescaledCurrent = true;
    }
    SDL_RenderCopy(renderer, prescaled, nullptr, &dst);
  }

  void Present() {
    // Both times are needed: with vsync the present blocks, and the refresh model is given its
    // start and its end.
    const WallClock::time_point submitted = pacer.Now();
    SDL_RenderPresent(renderer);
    refresh.Presented(submitted, pacer.Now());
    // Black presents before the first frame do not count as showing a picture.
    onScreen = haveFrame;
  }

  // Called from OnFrame, so the emulation stands still while this loops. The pacer is stopped for
  // the same span. The 100 ms timeout bounds each wait, and a quit request ends the loop as well
  // as lifting the pause.
  void BlockWhilePaused() {
    pacer.Pause();
    while (paused && !quit) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) {
        HandleEvent(e);
        while (SDL_PollEvent(&e)) HandleEvent(e);
      }
      if (redraw && Visible()) {
        Render();
        Present();
      }
    }
    // Empties the whole queue, including keys typed before the pause and not yet taken.
    keys.clear();
    pacer.Resume();
  }

  void OnFrame(const pc::Frame& f) {
    // The time since the last return is what the host spent making this frame; ShouldPresent takes
    // it into account. The first frame has nothing to measure from and gets zero.
    const WallClock::time_point entered = pacer.Now();
    const WallClock::duration production =
        returned ? entered - lastReturn : WallClock::duration::zero();
    // The upload reads width * 3 bytes for each row, so the buffer must have exactly that size. A
    // frame that fails the test is not kept, and the previous picture stays, but its time is still
    // waited for.
    const bool valid = f.width > 0 && f.height > 0 &&
                       f.rgb.size() == static_cast<std::size_t>(f.width) * f.height * 3;
    if (valid) {
      // When KeepFrame returns false, the textures and the onScreen flag stay as they are, which
      // lets the code below skip the present.
      if (KeepFrame(f, haveFrame, &frame)) {
        frameDirty = true;
        onScreen = false;
      }
      haveFrame = true;
    }

    // Wait until the frame is due, answering events meanwhile.
    WallClock::time_point due{};
    // The due time is worked out anew on each pass, because events handled in between can pause,
    // resume or resynchronise the clock.
    for (;;) {
      Pump();
      if (quit) break;
      if (paused) {
        BlockWhilePaused();
        continue;
      }
      // Leaves due unset; it is only read on the normal-speed path below. A pending resync also
      // waits until normal speed is back.
      if (fastForward) break;
      if (fastForwardEnded || resync) {
        pacer.Resync(f.time);
        fastForwardEnded = false;
        resync = false;
      }
      due = pacer.Schedule(f.time);
      const WallClock::time_point now = pacer.Now();
      if (now >= due) break;
      // Sleeps in slices of at most 10 ms so that events are answered during a long wait: a frame
      // due in 35 ms takes sleeps of about 10, 10, 10 and 5 ms.
      pacer.SleepUntil(std::min(due, now + std::chrono::milliseconds(10)));
    }

    if (!quit) {
      const WallClock::time_point now = pacer.Now();
      const bool visible = Visible();
      if (visible && onScreen && !redraw) {
        // The window already shows this picture: nothing to send.
        if (!fastForward) pacer.RecordUnchanged(f.time);
        // A requested capture still has to happen for an unchanged picture, so it is drawn again
        // just for that.
        if (captureFrame >= 0 && frame.number >= static_cast<std::uint64_t>(captureFrame)) {
          Render();
          CaptureIfAsked();
          Present();
        }
      } else {
        bool show = visible;
        if (show && fastForward) {
          show = refresh.FastForwardDue(now);
        } else if (show) {
          // Dividing by 1000 gives nanoseconds, so the frame's duration counts picoseconds:
          // 16,683,000,000 becomes 16,683,000 ns, about 16.7 ms.
          const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(f.duration / 1000));
          show = refresh.ShouldPresent(due, duration, now, production);
        }
        if (show) {
          Render();
          if (!fastForward) pacer.RecordPresented(f.time);
          // Must stand between Render and Present, while the back buffer still holds the drawing.
          CaptureIfAsked();
          Present();
        } else {
          // Counts frames skipped during fast-forward and while the window is minimised or hidden,
          // too.
          pacer.RecordDropped();
        }
      }
    }
    // Taken after the present, so its wait for the refresh is not charged to the production of the
    // next frame.
    lastReturn = pacer.Now();
    returned = true;
  }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
Window::~Window() = default;

std::unique_ptr<Window> Window::Open(const WindowOptions& options, std::string* whyNot) {
  auto fail = [whyNot](std::string text) {
    if (whyNot) *whyNot = std::move(text);
    return nullptr;
  };
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return fail("no display (DISPLAY and WAYLAND_DISPLAY are not set)");

  // Signals stay with the program (the terminal guard restores the terminal on them).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return fail(std::string("cannot open a display: ") + SDL_GetError());
  // SDL falls back to drivers without a screen when the display cannot be reached.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  // Such a driver is accepted only when SDL_VIDEODRIVER asks for it by exactly that name.
  if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") &&
      !(asked && driver == asked)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail("cannot open a display (" + std::string(display ? display : wayland) + ")");
  }

  // From here on a failed return cleans up through Impl's destructor; the returns above had to
  // shut down SDL themselves.
  auto impl = std::make_unique<Impl>();
  impl->options = options;

  // A width or height of zero or less becomes 1.
  int w = std::max(options.width, 1), h = std::max(options.height, 1);
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
      (w > usable.w || h > usable.h)) {
    // A small screen: the largest 4:3 window that leaves room for the frame around it.
    const Rect fit = FitFourByThree(usable.w * 9 / 10, usable.h * 9 / 10);
    // On a usable area of 800x600 the default 960x720 does not fit; nine tenths of the area are
    // 720x540, already 4:3, and become the window size.
    w = fit.w;
    h = fit.h;
  }
  // With high DPI the drawable can have more pixels than the window has screen units, so drawing
  // and reading back use the renderer's output size.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!impl->window) return fail(std::string("cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(impl->window, 160, 120);

  // Mesa's software rasteriser (no GPU, or a virtual display) spreads each frame over a thread
  // per core; for a few megapixels a frame the wake-ups cost more than the drawing.
  setenv("LP_NUM_THREADS", "2", 0);
  Uint32 rflags = SDL_RENDERER_TARGETTEXTURE;
  if (options.vsync) rflags |= SDL_RENDERER_PRESENTVSYNC;
  impl->renderer = SDL_CreateRenderer(impl->window, -1, rflags | SDL_RENDERER_ACCELERATED);
  // A second try without the accelerated flag lets SDL choose a software renderer.
  if (!impl->renderer) impl->renderer = SDL_CreateRenderer(impl->window, -1, rflags);
  if (!impl->renderer) return fail(std::string("cannot create a renderer: ") + SDL_GetError());
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(impl->renderer, &info) == 0) {
    impl->rendererName = info.name ? info.name : "";
    // One limit serves both axes, so the smaller of the two is taken.
    if (info.max_texture_width > 0)
      impl->maxTexture = std::min(info.max_texture_width, info.max_texture_height);
  }
  SDL_StopTextInput();  // keys come from key events by position; no text events or IME
  // The refresh rate comes first, because the vsync measurement compares its gaps with the refresh
  // period.
  impl->ReadRefreshRate();
  impl->CalibrateVsync();
  impl->ReadCaptureRequest();
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

void Window::OnFrame(const pc::Frame& frame) { impl_->OnFrame(frame); }
void Window::Pump() { impl_->Pump(); }

std::vector<pc::KeyCode> Window::TakeKeys() {
  std::vector<pc::KeyCode> out;
  // The swap hands over the queued keys and leaves an empty queue, so each key is delivered once.
  out.swap(impl_->keys);
  return out;
}

bool Window::QuitRequested() const { return impl_->quit; }

// Opposite presses cancel out: two Ctrl+PgDn and one Ctrl+PgUp give 1.
int Window::TakeSceneSteps() {
  const int n = impl_->sceneSteps;
  impl_->sceneSteps = 0;
  return n;
}

void Window::SetSeeking(const std::string& target) {
  // An unchanged target leaves the title alone, so this can be called repeatedly at little cost.
  if (impl_->seeking == target) return;
  impl_->seeking = target;
  impl_->UpdateTitle();
}

// Only sets a flag; the pacer is realigned in OnFrame, where the time of the next frame is known.
void Window::Resync() { impl_->resync = true; }
bool Window::FastForward() const { return impl_->fastForward; }
bool Window::Paused() const { return impl_->paused; }
PacingStats Window::Pacing() const { return impl_->pacer.Stats(); }

bool Window::SaveScreenshot(const std::string& dir, std::vector<std::string>* paths,
                            std::string* error) {
  return impl_->SaveScreenshot(dir, paths, error);
}

bool Window::ReadPixels(std::vector<std::uint8_t>* rgb, int* width, int* height) {
  // Draws anew instead of relying on what the last present left behind.
  impl_->Render();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(impl_->renderer, &w, &h);
  // The buffer is zero-filled to the output size first. Width and height are stored even when the
  // read fails, so callers must check the result.
  rgb->assign(static_cast<std::size_t>(w) * h * 3, 0);
  const bool ok =
      SDL_RenderReadPixels(impl_->renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3) == 0;
  impl_->Present();
  *width = w;
  *height = h;
  return ok;
}

void Window::Resize(int width, int height) {
  SDL_SetWindowSize(impl_->window, width, height);
  // Handles the size events already waiting, so a redraw is noted before this returns.
  impl_->Pump();
}

void Window::SetFullscreen(bool on) {
  // The toggle flips the current state, so it is called only when that differs from the wanted
  // one.
  if (on != Fullscreen()) impl_->ToggleFullscreen();
  impl_->Pump();
}

bool Window::Fullscreen() const {
  return SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void Window::SetMinimized(bool on) {
  if (on) {
    SDL_MinimizeWindow(impl_->window);
    // The window flags are read next, so a minimise event that has already arrived must be
    // processed first.
    impl_->Pump();
    if (impl_->Visible()) SDL_HideWindow(impl_->window);  // no window manager to minimise it
  } else {
    // Undoes both ways of hiding: show for a hidden window, restore for a minimised one.
    SDL_ShowWindow(impl_->window);
    SDL_RestoreWindow(impl_->window);
  }
  impl_->Pump();
}

bool Window::Visible() const { return impl_->Visible(); }

void Window::OutputSize(int* width, int* height) const {
  SDL_GetRendererOutputSize(impl_->renderer, width, height);
}

Rect Window::PictureRect() const {
  int w = 0, h = 0;
  // Uses the same fit on the same output size as Render, so the result matches where the picture
  // is drawn.
  OutputSize(&w, &h);
  return FitFourByThree(w, h);
}

std::string Window::RendererName() const { return impl_->rendererName; }
bool Window::Vsync() const { return impl_->vsync; }
double Window::RefreshHz() const { return impl_->refreshHz; }

}  // namespace host

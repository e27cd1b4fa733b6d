// The browser edition: the run loop of every edition, shown on the page's canvas. The program
// runs straight through as on the desktop; at each frame that is not yet due it yields to the
// browser until the next animation frame (suspended by JavaScript promise integration where the
// browser has it, Asyncify elsewhere), so the page presents the newest frame due at each refresh
// of the display: a 70 Hz picture on a 60 Hz display drops one frame in seven.
#include <emscripten.h>
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "driver/sequence.h"
#include "host/common/asked.h"
#include "host/common/frame_hashes.h"
#include "host/common/key_table.h"
#include "host/common/options.h"
#include "host/common/pacer.h"
#include "host/common/run.h"
#include "host/common/scaler.h"
#include "host/common/screen.h"
#include "host/common/seek.h"
#include "platform/machine.h"
#include "tools/assets/check.h"
#include "tools/assets/generate.h"

// The page's side (host/web/page.js).
// Waits for the next animation frame; returns its time (performance.now()'s clock, in ms). With
// promise integration the page suspends the program at this import, which returns a promise;
// otherwise Asyncify unwinds and rewinds the program's stack around it.
#ifdef NL_JSPI
EM_JS(double, nl_js_next_refresh, (), { return Module.nlNextRefresh(); });
#else
EM_ASYNC_JS(double, nl_js_next_refresh, (), { return await Module.nlNextRefresh(); });
#endif
// The picture, of which the pixels in x, y, dw, dh changed since the last one presented.
EM_JS(void, nl_js_present, (const std::uint8_t* rgba, int w, int h, int x, int y, int dw, int dh),
      { Module.nlPresent(rgba, w, h, x, y, dw, dh); });
EM_JS(int, nl_js_take_key, (), { return Module.nlTakeKey(); });
EM_JS(void, nl_js_status, (const char* text), { Module.nlStatus(UTF8ToString(text)); });
// What the PC asks the person now, as JSON: {"key": bool, "question": text, "answers": [[key,
// label], ...], "escape": bool}.
EM_JS(void, nl_js_asked, (const char* json), { Module.nlAsked(JSON.parse(UTF8ToString(json))); });
EM_JS(void, nl_js_scene, (int scene), { Module.nlScene(scene); });

namespace host {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(12);  // longest run between two refreshes
// A test run shows at least every this many frames, so that how many pictures it presents does
// not hang on how fast the machine is.
constexpr int kFastFrames = 64;

// A picture as the canvas takes it: 4 bytes a pixel, opaque.
struct Rgba {
  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
};

// n 3-byte pixels to 4-byte ones: 16 pixels a step in SIMD registers where the build has them,
// then 4 pixels (12 bytes in, 16 out) a step.
void ToRgbaPixels(const std::uint8_t* rgb, std::size_t n, std::uint8_t* d) {
  constexpr std::uint32_t kOpaque = 0xFF000000u;
  std::size_t i = 0;
#ifdef __wasm_simd128__
  const v128_t opaque = wasm_u32x4_splat(kOpaque);
  for (; i + 16 <= n; i += 16, rgb += 48, d += 64) {
    const v128_t a = wasm_v128_load(rgb), b = wasm_v128_load(rgb + 16), c = wasm_v128_load(rgb + 32);
    // Lanes 3, 7, 11 and 15 (any byte) become the opaque alpha.
    const v128_t p0 = wasm_i8x16_shuffle(a, a, 0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    const v128_t p1 = wasm_i8x16_shuffle(a, b, 12, 13, 14, 0, 15, 16, 17, 0, 18, 19, 20, 0, 21, 22, 23, 0);
    const v128_t p2 = wasm_i8x16_shuffle(b, c, 8, 9, 10, 0, 11, 12, 13, 0, 14, 15, 16, 0, 17, 18, 19, 0);
    const v128_t p3 = wasm_i8x16_shuffle(c, c, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0);
    wasm_v128_store(d, wasm_v128_or(p0, opaque));
    wasm_v128_store(d + 16, wasm_v128_or(p1, opaque));
    wasm_v128_store(d + 32, wasm_v128_or(p2, opaque));
    wasm_v128_store(d + 48, wasm_v128_or(p3, opaque));
  }
#endif
  for (; i + 4 <= n; i += 4, rgb += 12, d += 16) {
    std::uint32_t in[3];
    std::memcpy(in, rgb, 12);  // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3, little-endian words
    const std::uint32_t px[4] = {
        (in[0] & 0xFFFFFFu) | kOpaque,
        (in[0] >> 24) | ((in[1] & 0xFFFFu) << 8) | kOpaque,
        (in[1] >> 16) | ((in[2] & 0xFFu) << 16) | kOpaque,
        (in[2] >> 8) | kOpaque,
    };
    std::memcpy(d, px, 16);
  }
  for (; i < n; ++i, rgb += 3, d += 4) {
    d[0] = rgb[0];
    d[1] = rgb[1];
    d[2] = rgb[2];
    d[3] = 255;
  }
}

void ToRgba(const std::uint8_t* rgb, int w, int h, Rgba* out) {
  out->w = w;
  out->h = h;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  out->pixels.resize(n * 4);
  ToRgbaPixels(rgb, n, out->pixels.data());
}

// A rectangle of the raster: columns x0..x1-1, rows y0..y1-1.
struct Area {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  void Add(const Area& a) {
    if (a.Empty()) return;
    if (Empty()) {
      *this = a;
      return;
    }
    x0 = std::min(x0, a.x0), y0 = std::min(y0, a.y0), x1 = std::max(x1, a.x1), y1 = std::max(y1, a.y1);
  }
};

// Text as a JSON string.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// And back (for the screenshot's 4:3 copy and the tests).
std::vector<std::uint8_t> ToRgb(const Rgba& picture) {
  const std::size_t n = static_cast<std::size_t>(picture.w) * picture.h;
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &picture.pixels[i * 4], 3);
  return rgb;
}


class PageScreen : public Screen {
 public:
  PageScreen() : watch_(this) {}

  void SetFast(bool on) { fast_ = on; }
  // Keeps the frame hashes line of every frame shown (the lines of --frame-hashes).
  void SetHashing(bool on) { hashing_ = on; }
  const std::string& HashLines() const { return hashLines_; }
  // And the line of every picture handed to the canvas, from the very bytes it took.
  const std::string& PresentedLines() const { return presentedLines_; }

  void PoweredOn(pc::Machine& m) override {
    machine_ = &m;
    m.AddObserver(&watch_);
    scene_ = -1;
    keys_.clear();
    sceneKeys_.clear();
    keptSincePowerOn_ = false;
  }

  void OnFrame(const pc::Frame& f) override {
    lastTime_ = f.time;
    if (hashing_) hashLines_ += FrameHashLine(f) + '\n';
    if (f.width <= 0 || f.height <= 0 || f.rgb.size() != static_cast<std::size_t>(f.width) * f.height * 3) return;
    TakeEvents();
    for (;;) {
      while (Stopped()) Yield();
      if (resync_) {
        pacer_.Resync(f.time);
        resync_ = false;
      }
      if (fast_) {
        // A test run: as fast as the page can, the newest frame shown at each refresh.
        Keep(f);
        if (++sliceFrames_ >= kFastFrames || pacer_.Now() - sliceStart_ >= kSlice) Yield();
        return;
      }
      if (pacer_.Schedule(f.time) <= refresh_) {
        // Due at this refresh: newer than what was kept for it.
        if (kept_) {
          pacer_.RecordDropped();
          longestDropRun_ = std::max(longestDropRun_, ++dropRun_);
        }
        Keep(f);
        return;
      }
      Yield();
    }
  }

  void Pump() override {
    TakeEvents();
    // The progress of the unseen run, as its virtual time moves.
    if (!seeking_.empty() && machine_ && machine_->Now() / (pc::kPicosPerSecond / 10) != statusTenths_) Status();
    while (Stopped()) Yield();
    if (pacer_.Now() - sliceStart_ >= kSlice) Yield();
  }

  std::vector<pc::KeyCode> TakeKeys() override {
    TakeEvents();
    std::vector<pc::KeyCode> k;
    k.swap(typed_);
    return k;
  }
  bool QuitRequested() const override { return false; }
  int TakeSceneSteps() override {
    const int n = sceneSteps_;
    sceneSteps_ = 0;
    return n;
  }
  void SetSeeking(const std::string& target) override {
    seeking_ = target;
    Status();
    if (target.empty() && scene_ >= 0) nl_js_scene(scene_);
  }
  void Resync() override { resync_ = true; }

  // The touch buttons: the setup's answers while it waits for one, Escape while it can act.
  void SetAsked(const Asked& a) override {
    std::string json = "{\"key\":" + std::string(a.key ? "true" : "false") + ",\"question\":" + Json(a.question) +
                       ",\"answers\":[";
    for (std::size_t i = 0; i < a.answers.size(); ++i)
      json += (i ? ",[" : "[") + Json(std::string(1, a.answers[i].key)) + "," + Json(a.answers[i].label) + "]";
    json += "],\"escape\":" + std::string(a.escapeEnds ? "true" : "false") + "}";
    nl_js_asked(json.c_str());
  }

  // --- what the PC puts out, for the status line and the link -----------------------------------
  void OnMarker(pc::Picos, std::string_view text) {
    const int n = SceneOfMarker(text);
    if (n < 0) return;
    scene_ = n;
    sceneKeys_.emplace_back(n, keys_.size());
    if (seeking_.empty()) nl_js_scene(n);
    if (!seeking_.empty()) Status();
  }
  void OnKey(pc::Picos t, pc::KeyCode k) { keys_.push_back({t, k}); }

  // The link to the frames shown from the scene under way on.
  LinkParameters Link(const Options& o) const {
    // In the setup, every key so far; in a scene, those before it began.
    std::size_t before = keys_.size();
    for (const auto& [scene, count] : sceneKeys_)
      if (scene == scene_ && scene >= 1) before = count;
    return LinkTo(o, std::vector<ScriptedKey>(keys_.begin(), keys_.begin() + static_cast<long>(before)), scene_);
  }

  // --- from the page -----------------------------------------------------------------------
  void SetPaused(int reason, bool on) {
    const bool was = Stopped();
    if (on) stops_ |= 1u << reason;
    else stops_ &= ~(1u << reason);
    if (!was && Stopped()) pacer_.Pause();
    if (was && !Stopped()) pacer_.Resume();
  }
  bool Paused() const { return stops_ & 1u; }
  void StepScenes(int n) { sceneSteps_ += n; }
  void ProgramEnded() {
    Present();
    ended_ = true;
  }
  pc::Picos VirtualTime() const { return lastTime_; }
  const pc::Frame& Shown() const { return shown_; }  // its description; the pixels are Picture()
  const Rgba& Picture() const { return rgba_; }
  bool HaveShown() const { return haveShown_; }
  PacingStats Pacing() const { return pacer_.Stats(); }
  int LongestDropRun() const { return longestDropRun_; }

 private:
  bool Stopped() const { return stops_ != 0; }

  // Keeps the frame's picture in the canvas's format. A frame that follows the one kept (the
  // next number since this power-on) has the kept pixels outside the area the scan-out gives as
  // changed (none when it marks it unchanged).
  void Keep(const pc::Frame& f) {
    const bool follows = keptSincePowerOn_ && f.number == shown_.number + 1 && f.width == shown_.width &&
                         f.height == shown_.height;
    const Area changed{f.changedLeft, f.changedTop, f.changedRight, f.changedBottom};
    KeepDescription(f, &shown_);
    if (follows && f.unchanged) {
      // the pixels kept are its pixels
    } else if (follows && !changed.Empty() && changed.x0 >= 0 && changed.y0 >= 0 && changed.x1 <= f.width &&
               changed.y1 <= f.height) {
      const std::size_t w = static_cast<std::size_t>(f.width), n = static_cast<std::size_t>(changed.x1 - changed.x0);
      for (int y = changed.y0; y < changed.y1; ++y) {
        const std::size_t at = y * w + changed.x0;
        ToRgbaPixels(f.rgb.data() + 3 * at, n, rgba_.pixels.data() + 4 * at);
      }
      dirty_.Add(changed);
    } else {
      ToRgba(f.rgb.data(), f.width, f.height, &rgba_);
      dirty_ = Area{0, 0, f.width, f.height};
    }
    keptSincePowerOn_ = haveShown_ = kept_ = true;
  }

  // Shows what was kept for this refresh, then waits for the next one.
  void Yield() {
    Present();
    const double frameMs = nl_js_next_refresh();
    // The refresh's own time (the steady clock is performance.now() here), unless it is far from
    // now; then now.
    const WallClock::time_point now = pacer_.Now();
    const auto at = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double, std::milli>(frameMs)));
    refresh_ = at <= now && now - at < std::chrono::milliseconds(100) ? at : now;
    sliceStart_ = refresh_;
    sliceFrames_ = 0;
    TakeEvents();
  }

  void Present() {
    if (kept_) {
      pacer_.RecordPresented(shown_.time);
      kept_ = false;
      dropRun_ = 0;
    }
    if (!dirty_.Empty()) {
      if (hashing_) presentedLines_ += PresentedLine() + '\n';
      nl_js_present(rgba_.pixels.data(), shown_.width, shown_.height, dirty_.x0, dirty_.y0, dirty_.x1 - dirty_.x0,
                    dirty_.y1 - dirty_.y0);
      dirty_ = Area{};
    }
  }

  std::string PresentedLine() const {
    pc::Frame seen = shown_;
    seen.rgb = ToRgb(rgba_);
    return FrameHashLine(seen);
  }

  void TakeEvents() {
    for (int e; (e = nl_js_take_key()) >= 0;) {
      KeyState s;
      s.shift = e & (1 << 8);
      s.ctrl = e & (1 << 9);
      s.alt = e & (1 << 10);
      s.capsLock = e & (1 << 11);
      s.numLock = e & (1 << 12);
      if (Stopped()) continue;  // keys typed while paused are dropped, as in the window
      if (const auto k = BiosKeyForUsage(e & 0xFF, s)) typed_.push_back(*k);
    }
  }

  void Status() {
    std::string text;
    if (!seeking_.empty()) {
      const pc::Picos now = machine_ ? machine_->Now() : lastTime_;
      statusTenths_ = now / (pc::kPicosPerSecond / 10);
      char at[48];
      std::snprintf(at, sizeof at, "%.1f s", static_cast<double>(now) / 1e12);
      text = "Running to " + seeking_ + ": " + (scene_ >= 0 ? SceneName(scene_) + ", " : std::string()) + at;
    }
    nl_js_status(text.c_str());
  }

  // The PC's keys and scene markers (not its frames: those come from the run loop).
  struct Watch : pc::Observer {
    explicit Watch(PageScreen* s) : screen(s) {}
    void OnMarker(pc::Picos t, std::string_view text) override { screen->OnMarker(t, text); }
    void OnKey(pc::Picos t, pc::KeyCode k) override { screen->OnKey(t, k); }
    PageScreen* screen;
  };
  Watch watch_;
  Pacer pacer_;
  WallClock::time_point refresh_{};     // the refresh being prepared
  WallClock::time_point sliceStart_{};  // when the page gave the run its turn
  int sliceFrames_ = 0;                 // frames of the run since then
  bool fast_ = false;
  bool hashing_ = false;
  std::string hashLines_, presentedLines_;
  unsigned stops_ = 0;  // bit 0 paused by the user, bit 1 the page is hidden
  bool resync_ = false;
  pc::Frame shown_;
  bool haveShown_ = false, keptSincePowerOn_ = false, kept_ = false;
  Area dirty_;  // the pixels kept since the last picture presented
  int dropRun_ = 0, longestDropRun_ = 0;  // frames dropped in a row (the refresh mapping)
  Rgba rgba_;  // the kept picture as the canvas takes it
  std::vector<pc::KeyCode> typed_;        // for the PC, since the run loop last took them
  std::vector<ScriptedKey> keys_;         // the keyboard received since power-on
  std::vector<std::pair<int, std::size_t>> sceneKeys_;  // each scene, and the keys before it
  pc::Machine* machine_ = nullptr;
  pc::Picos statusTenths_ = 0;
  int sceneSteps_ = 0;
  std::string seeking_;
  int scene_ = -1;
  bool ended_ = false;
  pc::Picos lastTime_ = 0;
};

PageScreen* g_screen = nullptr;
Options g_options;       // of the run under way or the last one
std::string g_text;      // the text an export hands to the page
Rgba g_shots[2];  // screenshot images: the native raster with its pixel aspect and the 4:3 copy

}  // namespace
}  // namespace host

extern "C" {

// The page's key code (KeyboardEvent.code, ASCII, written into nl_code_buffer) to the key
// table's usage; 0 for keys a PC lacks. (Plain calls: the program may be waiting for a refresh.)
char g_code[32];
EMSCRIPTEN_KEEPALIVE char* nl_code_buffer() { return g_code; }
EMSCRIPTEN_KEEPALIVE int nl_usage(int length) {
  if (length < 0 || length >= static_cast<int>(sizeof g_code)) return 0;
  return host::UsageForDomCode(std::string_view(g_code, static_cast<std::size_t>(length)));
}

// The host action of a key (mods: bit 0 shift, 1 ctrl, 2 alt), as host::HostAction.
EMSCRIPTEN_KEEPALIVE int nl_host_action(int usage, int mods) {
  host::KeyState s;
  s.shift = mods & 1;
  s.ctrl = mods & 2;
  s.alt = mods & 4;
  return static_cast<int>(host::HostActionForUsage(usage, s));
}

EMSCRIPTEN_KEEPALIVE void nl_scene_step(int n) {
  if (host::g_screen) host::g_screen->StepScenes(n);
}
// reason 0: the user's pause; 1: the page is hidden.
EMSCRIPTEN_KEEPALIVE void nl_set_paused(int reason, int on) {
  if (host::g_screen) host::g_screen->SetPaused(reason, on != 0);
}
EMSCRIPTEN_KEEPALIVE int nl_paused() { return host::g_screen && host::g_screen->Paused(); }
EMSCRIPTEN_KEEPALIVE double nl_virtual_seconds() {
  return host::g_screen ? static_cast<double>(host::g_screen->VirtualTime()) / 1e12 : 0;
}
EMSCRIPTEN_KEEPALIVE double nl_frames_presented() { return host::g_screen ? host::g_screen->Pacing().presented : 0; }
EMSCRIPTEN_KEEPALIVE double nl_frames_dropped() { return host::g_screen ? host::g_screen->Pacing().dropped : 0; }
EMSCRIPTEN_KEEPALIVE int nl_longest_drop_run() { return host::g_screen ? host::g_screen->LongestDropRun() : 0; }

// The picture's area in an output of w x h pixels: x, y, w, h.
EMSCRIPTEN_KEEPALIVE const int* nl_fit(int w, int h) {
  static int rect[4];
  const host::Rect r = host::FitFourByThree(w, h);
  rect[0] = r.x;
  rect[1] = r.y;
  rect[2] = r.w;
  rect[3] = r.h;
  return rect;
}
// The integer prescale of a raster for that area: x in the low 16 bits, y in the high.
EMSCRIPTEN_KEEPALIVE int nl_prescale(int srcW, int srcH, int dstW, int dstH) {
  const host::Prescale k = host::PrescaleFor(srcW, srcH, dstW, dstH, 8192);
  return k.x | (k.y << 16);
}
EMSCRIPTEN_KEEPALIVE int nl_asset_size() { return static_cast<int>(assets::kAssetFileSize); }

// Makes the default asset file, as the asset tool does, at /neonlago.dat. 0 on success.
EMSCRIPTEN_KEEPALIVE int nl_generate_assets() {
  const std::vector<std::uint8_t> bytes = assettool::GenerateDefault();
  std::FILE* f = std::fopen("/neonlago.dat", "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

// Makes the screenshot images of the frame on screen; 0 when there is none yet.
EMSCRIPTEN_KEEPALIVE int nl_screenshot() {
  if (!host::g_screen || !host::g_screen->HaveShown()) return 0;
  const host::Rgba& picture = host::g_screen->Picture();
  host::g_shots[0] = picture;
  const std::vector<std::uint8_t> rgb = host::ToRgb(picture);
  const host::Rect size = host::ScreenshotSize(picture.h);
  const std::vector<std::uint8_t> wide = host::SharpBilinear(rgb.data(), picture.w, picture.h, size.w, size.h);
  host::ToRgba(wide.data(), size.w, size.h, &host::g_shots[1]);
  return 1;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* nl_shot_pixels(int i) { return host::g_shots[i & 1].pixels.data(); }
EMSCRIPTEN_KEEPALIVE int nl_shot_width(int i) { return host::g_shots[i & 1].w; }
EMSCRIPTEN_KEEPALIVE int nl_shot_height(int i) { return host::g_shots[i & 1].h; }
// pHYs of the native raster, as the PNG writer puts it: pixels per unit across (0) and down (1).
EMSCRIPTEN_KEEPALIVE int nl_shot_pixels_per_unit(int down) {
  if (!host::g_screen || !host::g_screen->HaveShown()) return 1;
  const pc::Frame& f = host::g_screen->Shown();
  const int g = std::gcd(f.aspectNum, f.aspectDen);
  return down ? f.aspectNum / g : f.aspectDen / g;
}

// The frame hashes lines so far, and those of the pictures presented (when the run keeps them).
EMSCRIPTEN_KEEPALIVE const char* nl_hash_lines() { return host::g_screen ? host::g_screen->HashLines().c_str() : ""; }
EMSCRIPTEN_KEEPALIVE const char* nl_presented_lines() {
  return host::g_screen ? host::g_screen->PresentedLines().c_str() : "";
}

// The link's parameters (name, a tab, value; one a line) as the options they name, one per line,
// for nl_run. 0 with them in nl_text(), or 2 with the message there.
EMSCRIPTEN_KEEPALIVE int nl_parse_link(const char* params) {
  host::LinkParameters link;
  std::string text = params;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, nl - at);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) link.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    at = nl + 1;
  }
  std::vector<std::string> args;
  if (!host::LinkToCommandLine(link, &args, &host::g_text)) return 2;
  host::g_text.clear();
  for (std::string& a : args) {
    // A key script's line breaks are spaces; nothing else checked here can hold one.
    std::replace(a.begin(), a.end(), '\n', ' ');
    host::g_text += a + '\n';
  }
  return 0;
}
EMSCRIPTEN_KEEPALIVE const char* nl_text() { return host::g_text.c_str(); }
// Room for a text the page hands in (size bytes, its terminating zero included).
std::vector<char> g_given;
EMSCRIPTEN_KEEPALIVE char* nl_text_buffer(int size) {
  g_given.assign(static_cast<std::size_t>(std::max(size, 1)), 0);
  return g_given.data();
}

// The link to the frames from the scene under way (name, a tab, value; one a line) in nl_text().
EMSCRIPTEN_KEEPALIVE const char* nl_link() {
  host::g_text.clear();
  if (host::g_screen)
    for (const auto& [name, value] : host::g_screen->Link(host::g_options)) host::g_text += name + '\t' + value + '\n';
  return host::g_text.c_str();
}

// The asset tool's check of a file the page was given (bytes written at nl_asset_buffer): 0
// when every region suits its scene, else the number of regions that do not, with one line
// saying what was found in nl_text().
std::vector<std::uint8_t> g_checked;
EMSCRIPTEN_KEEPALIVE std::uint8_t* nl_asset_buffer(int size) {
  g_checked.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
  return g_checked.data();
}
EMSCRIPTEN_KEEPALIVE int nl_check_assets() {
  const std::vector<assettool::CheckRow> rows = assettool::CheckAssets(g_checked);
  int bad = 0;
  std::string first;
  for (const assettool::CheckRow& r : rows) {
    if (r.ok) continue;
    if (bad++ == 0)
      first = (r.region ? "region " + std::to_string(r.region) + " (" + r.content + ")" : r.content) + ": " + r.detail;
  }
  host::g_text = first;
  if (bad > 1) host::g_text += " (and " + std::to_string(bad - 1) + " more region" + (bad > 2 ? "s" : "") + ")";
  return bad;
}

// Plays the show with the command line's options (one per line, as the program takes them).
// flags: 1 as fast as the page can (tests), 2 keep the frame hashes. Returns the exit status.
// Called again, it plays again from power-on.
EMSCRIPTEN_KEEPALIVE int nl_run(const char* args, int flags) {
  std::vector<std::string> words{"neonlagoon"};
  std::string text = args;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  host::Options options;
  if (const auto code = host::ParseCommandLine(static_cast<int>(words.size()), argv.data(), &options)) return *code;
  // Somebody is at the page: the keys of a link come first, then theirs.
  options.personAtKeyboard = true;
  host::g_options = options;
  // A fresh screen for every run; the last stays for the screenshot and the tests.
  static std::unique_ptr<host::PageScreen> screen;
  host::g_screen = nullptr;
  screen = std::make_unique<host::PageScreen>();
  screen->SetFast(flags & 1);
  screen->SetHashing(flags & 2);
  host::g_screen = screen.get();
  // The page is its own screen; it has no recorder, PNG folder or terminal.
  host::Outputs outputs;
  const int code = host::Run(host::g_options, [] { RunDemo(); }, outputs, screen.get());
  screen->ProgramEnded();
  return code;
}

}  // extern "C"

int main() { return 0; }

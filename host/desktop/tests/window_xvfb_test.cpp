// The window on a real X server (a private Xvfb): what it shows, its host keys, its pacing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "host/common/png_writer.h"
#include "host/common/scaler.h"
#include "host/desktop/tests/window_xvfb.h"
#include "host/desktop/window.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestDisplay;

constexpr pc::Picos kFrame70 = 14'268'000'000ULL;
constexpr pc::Picos kFrame60 = 16'683'000'000ULL;
// Linear filters quantise their weights (GPU shaders and SDL's software stretch alike); any
// misplaced or wrongly mixed sample of a random-noise raster is off by far more.
constexpr int kTolerance = 8;

struct ModeCase {
  const char* name;
  pc::DisplayMode mode;
  int w, h, an, ad;
  pc::Picos duration;
};
constexpr ModeCase kModes[] = {
    {"text", pc::DisplayMode::Text, 720, 400, 20, 27, kFrame70},
    {"mode13h", pc::DisplayMode::Mode13h, 320, 400, 5, 3, kFrame70},
    {"planar", pc::DisplayMode::Planar, 320, 400, 5, 3, kFrame70},
    {"vesa", pc::DisplayMode::Vesa101, 640, 480, 1, 1, kFrame60},
};

// Every pixel its own random colour: any misplaced or blurred pixel shows.
pc::Frame Pattern(const ModeCase& m, std::uint64_t number, unsigned seed) {
  pc::Frame f;
  f.number = number;
  f.duration = m.duration;
  f.time = 1'000 * kFrame70 + number * m.duration;
  f.mode = m.mode;
  f.width = m.w;
  f.height = m.h;
  f.aspectNum = m.an;
  f.aspectDen = m.ad;
  f.rgb.resize(static_cast<std::size_t>(m.w) * m.h * 3);
  std::mt19937 rng(seed);
  for (auto& b : f.rgb) b = static_cast<std::uint8_t>(rng());
  return f;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestDisplay& d = TestDisplay::Get();
    if (d.display().empty()) GTEST_SKIP() << d.why();
    d.Use();
    dir_ = fs::temp_directory_path() /
           ("nl_window_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    window_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Window& Open(int w = 960, int h = 720) {
    WindowOptions o;
    o.width = w;
    o.height = h;
    o.screenshotDir = dir_.string();
    o.note = [this](const std::string& text) { notes_.push_back(text); };
    std::string why;
    window_ = Window::Open(o, &why);
    EXPECT_NE(window_, nullptr) << why;
    if (!window_) throw std::runtime_error(why);
    return *window_;
  }

  // Waits for the server to apply a size change.
  void SettleAt(int w, int h) {
    for (int i = 0; i < 100; ++i) {
      window_->Pump();
      int ow = 0, oh = 0;
      window_->OutputSize(&ow, &oh);
      if (ow == w && oh == h) return;
      SDL_Delay(10);
    }
  }

  void PushKey(Uint32 type, SDL_Scancode sc, Uint16 mod, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
  void Press(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    PushKey(SDL_KEYDOWN, sc, mod);
    PushKey(SDL_KEYUP, sc, mod);
  }

  std::unique_ptr<Window> window_;
  fs::path dir_;
  std::vector<std::string> notes_;
};

struct Readback {
  std::vector<std::uint8_t> rgb;
  int w = 0, h = 0;
  const std::uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
  }
};

Readback Read(Window& w) {
  Readback r;
  EXPECT_TRUE(w.ReadPixels(&r.rgb, &r.w, &r.h));
  return r;
}

// Black everywhere outside the 4:3 area; inside it, the frame as SharpBilinear draws it, within
// the rounding of the GPU's linear filter.
void ExpectPicture(const Readback& r, const pc::Frame& f, int tolerance, const std::string& what) {
  const Rect area = FitFourByThree(r.w, r.h);
  const std::vector<std::uint8_t> want = SharpBilinear(f.rgb.data(), f.width, f.height, area.w, area.h);
  int bad = 0, badBorder = 0, worst = 0;
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const std::uint8_t* p = r.at(x, y);
      const bool inside = x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
      if (!inside) {
        if (p[0] || p[1] || p[2]) ++badBorder;
        continue;
      }
      const std::uint8_t* q =
          want.data() + (static_cast<std::size_t>(y - area.y) * area.w + (x - area.x)) * 3;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(p[c] - q[c]);
        worst = std::max(worst, d);
        if (d > tolerance) ++bad;
      }
    }
  }
  EXPECT_EQ(badBorder, 0) << what << ": lit pixels outside the 4:3 area";
  EXPECT_EQ(bad, 0) << what << ": " << r.w << "x" << r.h << " area " << area.w << "x" << area.h
                    << " at " << area.x << "," << area.y << ", worst difference " << worst;
}

// The raster read back from the window by sampling the centre of each raster pixel's area.
std::vector<std::uint8_t> UndoScaling(const Readback& r, int w, int h) {
  const Rect area = FitFourByThree(r.w, r.h);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const int oy = area.y + static_cast<int>((2 * y + 1) * static_cast<std::int64_t>(area.h) / (2 * h));
    for (int x = 0; x < w; ++x) {
      const int ox = area.x + static_cast<int>((2 * x + 1) * static_cast<std::int64_t>(area.w) / (2 * w));
      const std::uint8_t* p = r.at(ox, oy);
      std::copy(p, p + 3, out.data() + (static_cast<std::size_t>(y) * w + x) * 3);
    }
  }
  return out;
}

TEST(WindowOpen, NoDisplayIsReportedInOneLine) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string savedWayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string why;
  EXPECT_EQ(Window::Open({}, &why), nullptr);
  EXPECT_NE(why.find("no display"), std::string::npos) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);

  setenv("DISPLAY", ":4093", 1);  // nobody there
  EXPECT_EQ(Window::Open({}, &why), nullptr);
  EXPECT_FALSE(why.empty());
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
  if (!savedWayland.empty()) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

TEST_F(WindowTest, EveryModeFillsTheSameFourByThreeArea) {
  Window& w = Open();
  int ow = 0, oh = 0;
  w.OutputSize(&ow, &oh);
  EXPECT_EQ(ow, 960);
  EXPECT_EQ(oh, 720);
  std::uint64_t n = 0;
  for (const ModeCase& m : kModes) {
    const pc::Frame f = Pattern(m, n++, 11);
    w.OnFrame(f);
    ExpectPicture(Read(w), f, kTolerance, m.name);
  }
  EXPECT_FALSE(w.RendererName().empty());
}

// The window's picture, with the scaling undone, is the frame's headless PNG pixel for pixel:
// at scales of two and more every raster pixel has a pure centre.
TEST_F(WindowTest, UndoingTheScaleGivesBackTheHeadlessPng) {
  Window& w = Open();
  w.Resize(1920, 1440);
  SettleAt(1920, 1440);
  std::uint64_t n = 0;
  for (const ModeCase& m : kModes) {
    const pc::Frame f = Pattern(m, n++, 23);
    w.OnFrame(f);
    const Readback r = Read(w);
    ASSERT_EQ(r.w, 1920);
    const std::string png = (dir_ / (std::string(m.name) + ".png")).string();
    std::string error;
    ASSERT_TRUE(WritePng(png, f, &error)) << error;
    PngImage headless;
    ASSERT_TRUE(ReadPng(png, &headless, &error)) << error;
    EXPECT_EQ(UndoScaling(r, f.width, f.height), headless.rgb) << m.name;
  }
}

// Where the 4:3 area is an integer multiple of the raster the picture is plain nearest-neighbour:
// every raster pixel exactly k pixels wide and l tall.
TEST_F(WindowTest, IntegerFitsAreExactPixelBlocks) {
  struct Fit {
    int modeIndex, ow, oh, kx, ky;
  };
  const Fit fits[] = {{1, 1600, 1200, 5, 3}, {3, 1280, 960, 2, 2}, {3, 640, 480, 1, 1}};
  Window& w = Open();
  std::uint64_t n = 0;
  for (const Fit& fit : fits) {
    const ModeCase& m = kModes[fit.modeIndex];
    w.Resize(fit.ow, fit.oh);
    SettleAt(fit.ow, fit.oh);
    const pc::Frame f = Pattern(m, n++, 5);
    w.OnFrame(f);
    const Readback r = Read(w);
    ASSERT_EQ(r.w, fit.ow);
    ASSERT_EQ(r.h, fit.oh);
    int bad = 0;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) {
        const std::uint8_t* p = r.at(x, y);
        const std::uint8_t* q = f.row(y / fit.ky) + (x / fit.kx) * 3;
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ++bad;
      }
    EXPECT_EQ(bad, 0) << m.name << " at " << fit.ow << "x" << fit.oh;
  }
}

TEST_F(WindowTest, ResizingAndFullscreenKeepTheFourByThreeArea) {
  Window& w = Open();
  const pc::Frame f = Pattern(kModes[0], 0, 9);
  w.OnFrame(f);
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1001, 599}, Size{800, 1000}, Size{1366, 768}, Size{333, 250}}) {
    w.Resize(s.w, s.h);
    SettleAt(s.w, s.h);
    const Readback r = Read(w);
    ASSERT_EQ(r.w, s.w);
    ASSERT_EQ(r.h, s.h);
    EXPECT_EQ(w.PictureRect(), FitFourByThree(s.w, s.h));
    ExpectPicture(r, f, kTolerance, std::to_string(s.w) + "x" + std::to_string(s.h));
  }
  w.Resize(960, 720);
  SettleAt(960, 720);

  // Alt+Enter: borderless fullscreen at the desktop's size, and back.
  Press(SDL_SCANCODE_RETURN, KMOD_LALT);
  w.Pump();
  EXPECT_TRUE(w.Fullscreen());
  if (TestDisplay::Get().ownServer()) {
    SettleAt(testing::kXvfbWidth, testing::kXvfbHeight);
    EXPECT_EQ(w.PictureRect(), FitFourByThree(testing::kXvfbWidth, testing::kXvfbHeight));
  }
  if (TestDisplay::Get().windowManager()) {
    const Readback r = Read(w);
    ExpectPicture(r, f, kTolerance, "fullscreen");
  } else {
    std::cout << "no window manager: the fullscreen picture is not checked\n";
  }
  Press(SDL_SCANCODE_RETURN, KMOD_RALT);
  w.Pump();
  EXPECT_FALSE(w.Fullscreen());
  SettleAt(960, 720);
  const Readback r = Read(w);
  EXPECT_EQ(r.w, 960);
  EXPECT_EQ(r.h, 720);
  ExpectPicture(r, f, kTolerance, "windowed again");
  EXPECT_TRUE(w.TakeKeys().empty()) << "Alt+Enter reached the emulated keyboard";
}

TEST_F(WindowTest, KeysBecomeBiosCodesAndHostKeysStayOut) {
  Window& w = Open();
  Press(SDL_SCANCODE_2);
  Press(SDL_SCANCODE_RETURN);
  Press(SDL_SCANCODE_A, KMOD_LSHIFT);
  Press(SDL_SCANCODE_F1);
  Press(SDL_SCANCODE_UP);
  Press(SDL_SCANCODE_X, KMOD_LALT);
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_B, KMOD_NONE);
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_B, KMOD_NONE, 1);  // typematic repeat: a second key
  PushKey(SDL_KEYUP, SDL_SCANCODE_B, KMOD_NONE);
  Press(SDL_SCANCODE_ESCAPE);
  w.Pump();
  const std::vector<pc::KeyCode> want = {{'2', 0x03}, {0x0D, 0x1C}, {'A', 0x1E}, {0, 0x3B},
                                         {0, 0x48},   {0, 0x2D},    {'b', 0x30}, {'b', 0x30},
                                         {0x1B, 0x01}};
  EXPECT_EQ(w.TakeKeys(), want);
  EXPECT_TRUE(w.TakeKeys().empty());
  EXPECT_FALSE(w.QuitRequested());

  Press(SDL_SCANCODE_F9, KMOD_LCTRL);
  w.Pump();
  EXPECT_TRUE(w.QuitRequested());
  EXPECT_TRUE(w.TakeKeys().empty());
}

TEST_F(WindowTest, ClosingTheWindowRequestsQuit) {
  Window& w = Open();
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  w.Pump();
  EXPECT_TRUE(w.QuitRequested());
}

TEST_F(WindowTest, CtrlF5SavesTheRawFrameAndAFourByThreeCopy) {
  Window& w = Open();
  const pc::Frame f = Pattern(kModes[1], 0, 77);
  w.OnFrame(f);
  Press(SDL_SCANCODE_F5, KMOD_LCTRL);
  w.Pump();
  ASSERT_EQ(notes_.size(), 1u);
  const fs::path raw = dir_ / "neonlagoon-0001.png";
  const fs::path wide = dir_ / "neonlagoon-0001-4x3.png";
  EXPECT_NE(notes_[0].find(raw.string()), std::string::npos) << notes_[0];

  PngImage img;
  std::string error;
  ASSERT_TRUE(ReadPng(raw.string(), &img, &error)) << error;
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 400);
  EXPECT_EQ(img.rgb, f.rgb);
  EXPECT_EQ(img.pixelsPerUnitX * 5, img.pixelsPerUnitY * 3);  // pixels 5:3
  ASSERT_TRUE(ReadPng(wide.string(), &img, &error)) << error;
  EXPECT_EQ(img.width, 1600);
  EXPECT_EQ(img.height, 1200);
  EXPECT_EQ(img.pixelsPerUnitX, img.pixelsPerUnitY);
  EXPECT_EQ(img.rgb, SharpBilinear(f.rgb.data(), 320, 400, 1600, 1200));
  EXPECT_TRUE(w.TakeKeys().empty());

  // The next one takes the next number.
  Press(SDL_SCANCODE_F5, KMOD_RCTRL);
  w.Pump();
  EXPECT_TRUE(fs::exists(dir_ / "neonlagoon-0002.png"));
  EXPECT_TRUE(fs::exists(dir_ / "neonlagoon-0002-4x3.png"));
}

TEST_F(WindowTest, PausedWallClockStopsAndPacingDoesNotCatchUp) {
  Window& w = Open();
  const ModeCase& m = kModes[1];
  for (int i = 0; i < 3; ++i) w.OnFrame(Pattern(m, i, 1));

  Press(SDL_SCANCODE_PAUSE, KMOD_LALT);
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_Q, KMOD_NONE);  // typed while paused: not for the PC
  // Another Alt+Pause a little later, from a timer thread.
  SDL_TimerID timer = SDL_AddTimer(
      400,
      [](Uint32, void*) -> Uint32 {
        for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
          SDL_Event e{};
          e.type = type;
          e.key.keysym.scancode = SDL_SCANCODE_PAUSE;
          e.key.keysym.mod = KMOD_LALT;
          SDL_PushEvent(&e);
        }
        return 0;
      },
      nullptr);
  const auto t0 = WallClock::now();
  w.OnFrame(Pattern(m, 3, 1));
  const auto blocked = WallClock::now() - t0;
  SDL_RemoveTimer(timer);
  EXPECT_GE(blocked, 390ms);
  EXPECT_LT(blocked, 10s);
  EXPECT_FALSE(w.Paused());
  EXPECT_TRUE(w.TakeKeys().empty());

  // After the pause the frames keep their pace: no burst to make up the lost time.
  const auto t1 = WallClock::now();
  for (int i = 4; i < 11; ++i) w.OnFrame(Pattern(m, i, 1));
  // Seven frames keep at least three frame periods of pace even when showing the resumed frame
  // ran late on a loaded machine; a burst would take next to nothing.
  EXPECT_GE(WallClock::now() - t1, std::chrono::nanoseconds(3 * kFrame70 / 1000));
  const PacingStats s = w.Pacing();
  EXPECT_EQ(s.resyncs, 0u);
  EXPECT_GT(s.worstErrorMs, -100.0) << "the pause counted as lateness";
}

TEST_F(WindowTest, FastForwardRunsFreeWhileAltF12IsHeld) {
  Window& w = Open();
  const ModeCase& m = kModes[1];
  w.OnFrame(Pattern(m, 0, 1));
  PushKey(SDL_KEYDOWN, SDL_SCANCODE_F12, KMOD_LALT);
  w.Pump();
  EXPECT_TRUE(w.FastForward());
  const pc::Frame f = Pattern(m, 1, 2);
  pc::Frame g = f;
  const auto t0 = WallClock::now();
  const int frames = 701;  // ten seconds of virtual time
  for (int i = 1; i <= frames; ++i) {
    g.number = i;
    g.time = f.time + (i - 1) * kFrame70;
    w.OnFrame(g);
  }
  const auto took = WallClock::now() - t0;
  EXPECT_LT(took, 5s);
  // Frames reach the window at most once per refresh of wall time.
  const double seconds = std::chrono::duration<double>(took).count();
  EXPECT_LE(static_cast<double>(w.Pacing().presented), 1 + (seconds + 0.1) * w.RefreshHz());
  EXPECT_TRUE(w.TakeKeys().empty());

  PushKey(SDL_KEYUP, SDL_SCANCODE_F12, KMOD_LALT);
  w.Pump();
  EXPECT_FALSE(w.FastForward());
  // Real time again from where fast-forward left off: paced, without waiting out the skipped time.
  const auto t1 = WallClock::now();
  for (int i = frames + 1; i <= frames + 8; ++i) {
    g.number = i;
    g.time = f.time + (i - 1) * kFrame70;
    w.OnFrame(g);
  }
  const auto paced = WallClock::now() - t1;
  EXPECT_GE(paced, std::chrono::nanoseconds(7 * kFrame70 / 1000));
  EXPECT_LT(paced, 5s);
}

TEST_F(WindowTest, AnUnchangedPictureIsNotSentAgainButKeepsThePace) {
  Window& w = Open();
  const ModeCase& m = kModes[1];
  const auto t0 = WallClock::now();
  for (int i = 0; i < 6; ++i) w.OnFrame(Pattern(m, i, 4));  // the same picture six times
  EXPECT_GE(WallClock::now() - t0, std::chrono::nanoseconds(5 * kFrame70 / 1000));
  const PacingStats s = w.Pacing();
  // Every frame is accounted for once; the same picture is mostly not sent again (on a loaded
  // machine the refresh model may drop one before it is found unchanged, or show a late one).
  EXPECT_EQ(s.presented + s.unchanged + s.dropped, 6u);
  EXPECT_LE(s.presented, 2u);
  EXPECT_GE(s.unchanged, 3u);
  // A new picture is shown. The refresh model may drop a late frame for the one it expects next,
  // so the new picture comes in a few frames; it is sent once and never counted as unchanged.
  pc::Frame f = Pattern(m, 6, 5);
  for (int i = 0; i < 8 && w.Pacing().presented == s.presented; ++i) {
    f.number = 6 + i;
    f.time = Pattern(m, 6 + i, 5).time;
    w.OnFrame(f);
  }
  EXPECT_EQ(w.Pacing().presented, s.presented + 1);
  EXPECT_EQ(w.Pacing().unchanged, s.unchanged);
  ExpectPicture(Read(w), f, kTolerance, "after unchanged frames");
}

TEST_F(WindowTest, MinimisedWindowDrawsNothingButKeepsThePace) {
  Window& w = Open();
  const ModeCase& m = kModes[1];
  const auto t0 = WallClock::now();
  w.OnFrame(Pattern(m, 0, 1));  // anchors the pace
  w.SetMinimized(true);
  ASSERT_FALSE(w.Visible());
  const std::uint64_t presented = w.Pacing().presented;
  for (int i = 1; i <= 8; ++i) w.OnFrame(Pattern(m, i, 1));
  EXPECT_GE(WallClock::now() - t0, std::chrono::nanoseconds(8 * kFrame70 / 1000));
  EXPECT_EQ(w.Pacing().presented, presented);
  EXPECT_GE(w.Pacing().dropped, 8u);
  w.SetMinimized(false);
  EXPECT_TRUE(w.Visible());
}

}  // namespace
}  // namespace host

// The window: the emulated PC's monitor and keyboard on the real machine (SDL2).
//
// Frames fill a centred 4:3 area (black outside it) scaled sharp-bilinear, presented with vsync
// and paced so the wall clock follows the virtual clock. The keyboard of the window is the PC's
// keyboard, except for the host's own keys:
//   Alt+Enter  fullscreen on/off (borderless, desktop size)
//   Ctrl+F5    screenshot: native raster PNG with its pixel aspect, plus a 4:3 upscaled copy
//   Alt+F12    fast-forward while held (no waiting; frames shown at most once per refresh)
//   Alt+Pause  pause on/off (the wall clock stops; so does the emulation, blocked in OnFrame)
//   Ctrl+F9    quit (so does closing the window)
//   Ctrl+PgDn  next scene, Ctrl+PgUp previous scene (the host restarts the PC and runs to it)
// With NL_PACING_REPORT=FILE in the environment, a line of pacing figures (frames presented and
// dropped, median and worst pacing error) is appended to FILE when the window closes. With
// NL_WINDOW_CAPTURE=N:DIR the window's pixels for the first frame numbered N or later that it
// shows are written to DIR/window-<frame>.png.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/common/key_table.h"
#include "host/common/pacer.h"
#include "host/common/scaler.h"
#include "host/common/screen.h"
#include "platform/frame.h"

namespace host {

struct WindowOptions {
  int width = 960;   // window size in screen coordinates; shrunk to fit a smaller screen
  int height = 720;
  bool fullscreen = false;
  bool vsync = true;
  std::string title = "Neon Lagoon";
  std::string screenshotDir = ".";
  // One-line notes for the user (where a screenshot went, why it failed); default: stderr.
  std::function<void(const std::string&)> note;
};

// SDL scancode and modifier state (SDL_Scancode, SDL_Keymod) of a key press to host action
// (the shared key table).
HostAction HostActionFor(int sdlScancode, unsigned sdlMod);
// SDL scancode and modifier state of a key press to the BIOS key a US keyboard gives for the
// key at that position (shift, caps and num lock applied); nullopt for keys that give none
// (modifiers alone, lock keys, keys the BIOS ignores).
std::optional<pc::KeyCode> BiosKeyFor(int sdlScancode, unsigned sdlMod);

class Window : public Screen {
 public:
  // nullptr when there is no display (no DISPLAY or WAYLAND_DISPLAY, or SDL cannot open one);
  // *whyNot then says why in one line.
  static std::unique_ptr<Window> Open(const WindowOptions& options, std::string* whyNot);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Every finished frame of the emulated PC: waits until the frame is due (pumping events),
  // blocks here while paused, then presents it unless the display would not show it (a newer
  // frame comes before the refresh, fast-forward, minimised window).
  void OnFrame(const pc::Frame& frame) override;
  // Handles waiting window events without a frame; cheap.
  void Pump() override;
  // Keys for the emulated keyboard since the last call, in order. Keys typed while paused are
  // discarded.
  std::vector<pc::KeyCode> TakeKeys() override;
  bool QuitRequested() const override;
  // Scene steps asked for since the last call: +1 for each Ctrl+PgDn, -1 for each Ctrl+PgUp.
  int TakeSceneSteps() override;
  // While the host runs the PC unseen to a scene: the window keeps its last picture and says
  // where it is going in its title ("" when it has arrived).
  void SetSeeking(const std::string& target) override;
  // The virtual clock has jumped (the PC was restarted): the next frame is due at once.
  void Resync() override;
  bool FastForward() const;
  bool Paused() const;
  PacingStats Pacing() const;
  // Ctrl+F5: the last frame as <dir>/neonlagoon-NNNN.png (native raster, pHYs aspect) and
  // <dir>/neonlagoon-NNNN-4x3.png (ScreenshotSize, sharp-bilinear, square pixels), NNNN the
  // first number not yet taken. Paths written go to *paths.
  bool SaveScreenshot(const std::string& dir, std::vector<std::string>* paths, std::string* error);

  // For tests and measurements.
  // Draws the last frame and reads the window's pixels back (RGB, output pixels), then presents.
  bool ReadPixels(std::vector<std::uint8_t>* rgb, int* width, int* height);
  void Resize(int width, int height);
  void SetFullscreen(bool on);
  bool Fullscreen() const;
  void SetMinimized(bool on);  // minimise, or hide where no window manager can minimise
  bool Visible() const;        // neither minimised nor hidden
  void OutputSize(int* width, int* height) const;  // drawable size in pixels
  Rect PictureRect() const;                        // the 4:3 area within it
  std::string RendererName() const;
  double RefreshHz() const;
  bool Vsync() const;  // presents were found to wait for the refresh

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host

// What an edition offers the run loop beside its screen: the video recording, a folder of PNG
// frames, the terminal's keys and pictures. Each is asked for by the options and opened before
// the PC is switched on; an edition without one refuses it with a reason (the defaults here).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/screen.h"
#include "platform/frame.h"

namespace host {

// The video file: every frame in order, the scenes as chapters.
class Recording {
 public:
  virtual ~Recording() = default;
  virtual bool AddFrame(const pc::Frame& frame, std::string* error) = 0;
  virtual void AddChapter(const std::string& name, pc::Picos start) = 0;
  virtual bool Finish(std::string* error) = 0;
  virtual std::uint64_t framesAdded() const = 0;
};

// Frames written as files, each complete or not at all.
class FrameFiles {
 public:
  virtual ~FrameFiles() = default;
  virtual bool Add(const pc::Frame& frame, std::string* error) = 0;
  virtual bool Finish(std::string* error) = 0;
};

// Keys typed on a terminal (standard input), for the emulated keyboard.
class TypedKeys {
 public:
  virtual ~TypedKeys() = default;
  virtual bool Active() const = 0;
  virtual std::vector<pc::KeyCode> ReadKeys() = 0;
};

// What the terminal's status line says.
struct TerminalStatus {
  std::string scene;       // "S3", or empty before the first scene
  pc::Picos time = 0;      // virtual time of the show
  pc::Picos length = 0;    // its length, 0 while not known
  bool escEnds = false;    // Esc would end the show now
};

// The show's graphics drawn in the terminal, with a status line.
class TerminalPictures {
 public:
  virtual ~TerminalPictures() = default;
  virtual void Present(const pc::Frame& frame) = 0;
  virtual void SetStatus(const TerminalStatus& status) = 0;
  // Text mode and notes are the console's: the pictures give the screen back.
  virtual void LeaveScreen() = 0;
  // The show's length for the status line, computed away from the run (it takes a moment):
  // the status line gives it once known. Where that cannot be done it stays unknown.
  virtual void MeasureLength(std::function<pc::Picos()> length) { (void)length; }
};

class Outputs {
 public:
  virtual ~Outputs() = default;
  // nullptr with the reason in *error when the file cannot be recorded.
  virtual std::unique_ptr<Recording> OpenRecording(const std::string& path, int width, int height,
                                                   std::string* error);
  virtual std::unique_ptr<FrameFiles> OpenFrameFiles(const std::string& dir, std::string* error);
  // nullptr with the reason in *why when there is no window to play in.
  virtual std::unique_ptr<Screen> OpenWindow(std::string* why);
  // nullptr when standard input is not a terminal.
  virtual std::unique_ptr<TypedKeys> OpenTypedKeys();
  // graphics: the --terminal-graphics value; nullptr with the reason when none can be drawn.
  virtual std::unique_ptr<TerminalPictures> OpenTerminalPictures(std::string_view graphics, std::string* why);
};

}  // namespace host

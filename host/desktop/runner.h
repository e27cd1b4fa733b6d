// The desktop edition's run: the shared run loop with the window, the terminal, the video
// recorder and the PNG frames of this build.
#pragma once

#include "host/common/run.h"

namespace host {

// The outputs of the desktop: each refuses with a reason where this build has none.
class DesktopOutputs : public Outputs {
 public:
  std::unique_ptr<Recording> OpenRecording(const std::string& path, int width, int height,
                                           std::string* error) override;
  std::unique_ptr<FrameFiles> OpenFrameFiles(const std::string& dir, std::string* error) override;
  std::unique_ptr<Screen> OpenWindow(std::string* why) override;
  std::unique_ptr<TypedKeys> OpenTypedKeys() override;
  std::unique_ptr<TerminalPictures> OpenTerminalPictures(std::string_view graphics, std::string* why) override;
};

// Run with the desktop's outputs.
int Run(const Options& options, const Program& program);

}  // namespace host

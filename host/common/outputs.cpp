/*
 * Supplies the refusals an edition inherits for an opener it does not override: the result is a
 * null pointer and, except for the terminal's keys, a sentence in the caller's string, which must
 * not be null.
 */
#include "host/common/outputs.h"

namespace host {

std::unique_ptr<Recording> Outputs::OpenRecording(const std::string& path, int, int, std::string* error) {
  *error = "cannot record " + path + ": this edition has no video recorder";
  return nullptr;
}

std::unique_ptr<FrameFiles> Outputs::OpenFrameFiles(const std::string& dir, std::string* error) {
  *error = "cannot write frames into " + dir + ": this edition has no PNG frames";
  return nullptr;
}

std::unique_ptr<Screen> Outputs::OpenWindow(std::string* why) {
  *why = "this edition has no window";
  return nullptr;
}

std::unique_ptr<TypedKeys> Outputs::OpenTypedKeys() { return nullptr; }

std::unique_ptr<TerminalPictures> Outputs::OpenTerminalPictures(std::string_view, std::string* why) {
  *why = "this edition draws no pictures in the terminal";
  return nullptr;
}

}  // namespace host

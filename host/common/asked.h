// What the PC waits for from the person at its keyboard, as the run loop knows it: an answer to
// the question on the text screen while a key read waits with no key coming, and the escape key
// while the show's escape poll can still act on it. The editions read it (the page's buttons,
// the terminal's status line) and the run to a start point is shown while a question is asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Answer {
  char key = 0;       // the character that answers: '1'
  std::string label;  // the choice's text as the screen gives it, UTF-8: "Slow (386 DX 40)"
  bool operator==(const Answer&) const = default;
};

struct Asked {
  bool key = false;             // a key read waits and no key is coming but a typed one
  std::string question;         // the line above the choices, UTF-8 ("Your monitor:"); may be empty
  std::vector<Answer> answers;  // the numbered choices the screen offers; empty when it shows none
  bool escapeEnds = false;      // Escape typed now would end the show
  bool operator==(const Asked&) const = default;
};

// The console's text since the screen was last cleared, kept to read the question the cursor
// stands at: the numbered lines ("1. Slow   (386 DX 40)") directly above the cursor's line and
// the line above those.
class ConsoleQuestion {
 public:
  void Write(std::string_view cp437);
  void Clear();
  // The question on the screen now (key, escapeEnds left false).
  Asked Read() const;

 private:
  static constexpr std::size_t kLines = 25;  // the text screen's rows
  std::vector<std::string> lines_{std::string()};  // the last is the cursor's
  std::size_t column_ = 0;                          // the cursor's in that line
};

}  // namespace host

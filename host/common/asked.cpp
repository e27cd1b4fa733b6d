#include "host/common/asked.h"

#include "platform/cp437.h"

namespace host {
namespace {

// "1. Slow   (386 DX 40)": the digit and the text after it with its runs of spaces made one.
bool Choice(const std::string& line, Answer* out) {
  if (line.size() < 4 || line[0] < '0' || line[0] > '9' || line[1] != '.' || line[2] != ' ') return false;
  std::string label;
  for (std::size_t i = 3; i < line.size(); ++i) {
    if (line[i] == ' ' && (label.empty() || label.back() == ' ')) continue;
    label += line[i];
  }
  while (!label.empty() && label.back() == ' ') label.pop_back();
  if (label.empty()) return false;
  out->key = line[0];
  out->label = pc::Cp437ToUtf8(label);
  return true;
}

}  // namespace

void ConsoleQuestion::Write(std::string_view cp437) {
  for (const char c : cp437) {
    std::string& line = lines_.back();
    if (c == '\n') {
      lines_.emplace_back();
      column_ = 0;
      if (lines_.size() > kLines) lines_.erase(lines_.begin());
    } else if (c == '\r') {
      column_ = 0;
    } else if (c == '\b') {
      if (column_ > 0) --column_;
    } else {
      if (column_ < line.size()) line[column_] = c;
      else line += c;
      ++column_;
    }
  }
}

void ConsoleQuestion::Clear() {
  lines_.assign(1, std::string());
  column_ = 0;
}

Asked ConsoleQuestion::Read() const {
  Asked a;
  // Above the cursor's line, the block of numbered lines in order, and the line above it.
  std::size_t top = lines_.size() - 1;
  while (top > 0) {
    Answer c;
    if (!Choice(lines_[top - 1], &c)) break;
    --top;
  }
  for (std::size_t i = top; i + 1 < lines_.size(); ++i) {
    Answer c;
    Choice(lines_[i], &c);
    a.answers.push_back(c);
  }
  if (!a.answers.empty() && top > 0) a.question = pc::Cp437ToUtf8(lines_[top - 1]);
  return a;
}

}  // namespace host

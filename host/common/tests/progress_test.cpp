#include "host/common/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr pc::Picos kSecond = pc::kPicosPerSecond;

// Captures what the bar writes, with a clock the test moves.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = open_memstream(&buf_, &len_);
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    std::fclose(out_);
    std::free(buf_);
  }
  std::string Written() {
    std::fflush(out_);
    return std::string(buf_, len_);
  }
  ProgressBar::Clock Clock() {
    return [this] { return now_; };
  }
  std::vector<std::string> LinesWritten() {
    std::vector<std::string> lines;
    std::string s = Written();
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t nl = s.find('\n', at);
      lines.push_back(s.substr(at, nl - at));
      at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return lines;
  }

  std::FILE* out_ = nullptr;
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  double now_ = 100;
};

// Off a terminal: a line per scene and every ten seconds, with the rates of the last seconds.
// (Clock steps are binary fractions so that the sums are exact.)
TEST_F(ProgressTest, PlainLinesAtScenesAndEveryTenSeconds) {
  ProgressBar bar(out_, 200 * kSecond, ProgressBar::Style::Lines, Clock());
  EXPECT_EQ(bar.style(), ProgressBar::Style::Lines);
  bar.SetScene("S1");
  bar.Update(0, 0);
  // 200 frames and 3 virtual seconds per wall second.
  std::uint64_t frames = 0;
  pc::Picos t = 0;
  auto step = [&] {
    now_ += 0.125;
    frames += 25;
    t += kSecond * 3 / 8;
    bar.Update(t, frames);
  };
  for (int i = 0; i < 120; ++i) step();  // 15 s
  bar.SetScene("S2");
  step();
  auto lines = LinesWritten();
  ASSERT_EQ(lines.size(), 3u) << Written();
  EXPECT_EQ(lines[0], "progress: S1 0%, -- fps, --:-- left");
  // At 10 s: 30 s of 200 shown, 170 s left at 3x.
  EXPECT_EQ(lines[1], "progress: S1 15%, 200 fps, 3.0x real time, 0:57 left");
  EXPECT_EQ(lines[2], "progress: S2 22%, 200 fps, 3.0x real time, 0:52 left");

  // The estimate can be short: never 100% before the end, and done once finished.
  now_ += 60;
  bar.Update(250 * kSecond, frames + 12000);
  bar.Finish();
  bar.Finish();
  lines = LinesWritten();
  ASSERT_EQ(lines.size(), 5u) << Written();
  EXPECT_EQ(lines[3], "progress: S2 99%, 200 fps, 3.4x real time, 0:00 left");
  // Averages of the whole run: 75.125 s of wall time.
  EXPECT_EQ(lines[4], "progress: S2 100%, 200 fps, 3.3x real time, done in 1:15");
}

// On a terminal: one line redrawn in place, no wider than the terminal, at most ten times a second.
TEST_F(ProgressTest, BarRedrawsInPlace) {
  ProgressBar bar(out_, 100 * kSecond, ProgressBar::Style::Bar, Clock());
  bar.SetScene("S3");
  bar.Update(0, 0);
  for (int i = 1; i <= 10; ++i) {
    now_ += 1.0 / 128;  // ten updates within a tenth of a second: no redraw
    bar.Update(static_cast<pc::Picos>(i) * kSecond / 100, static_cast<std::uint64_t>(i));
  }
  now_ += 0.125;
  bar.Update(50 * kSecond, 100);
  const std::string w = Written();
  std::size_t draws = 0;
  for (char c : w) draws += c == '\r';
  EXPECT_EQ(draws, 2u) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos) << "the bar must stay on one line";
  EXPECT_NE(w.find("\x1b[K"), std::string::npos);

  // 100 frames in 0.203125 s, 50 virtual seconds: 246x real time, 50 s left.
  EXPECT_EQ(bar.StatusText(79),
            "S3  [####################....................]  50%  492 fps  246.2x  0:00 left");
  // A narrow terminal gets a shorter bar, then none, then a cut line.
  EXPECT_EQ(bar.StatusText(60), "S3  [##########...........]  50%  492 fps  246.2x  0:00 left");
  EXPECT_EQ(bar.StatusText(40), "S3    50%  492 fps  246.2x  0:00 left");
  EXPECT_EQ(bar.StatusText(12), "S3    50%  4");

  bar.Clear();
  EXPECT_EQ(Written().substr(Written().size() - 4), "\r\x1b[K");
  bar.Finish();
  EXPECT_EQ(Written().back(), '\n');
}

TEST_F(ProgressTest, UnknownLengthShowsVirtualTimeAndOffWritesNothing) {
  {
    ProgressBar bar(out_, 0, ProgressBar::Style::Lines, Clock());
    bar.SetScene("S5");
    bar.Update(65 * kSecond, 10);
    EXPECT_EQ(LinesWritten().front(), "progress: S5, -- fps, 1:05 shown");
  }
  const std::size_t before = Written().size();
  ProgressBar off(out_, 100 * kSecond, ProgressBar::Style::Off, Clock());
  off.SetScene("S1");
  off.Update(kSecond, 1);
  off.Finish();
  EXPECT_EQ(Written().size(), before);
  // Not a terminal: Auto means plain lines.
  ProgressBar automatic(out_, 0, ProgressBar::Style::Auto, Clock());
  EXPECT_EQ(automatic.style(), ProgressBar::Style::Lines);
}

}  // namespace
}  // namespace host

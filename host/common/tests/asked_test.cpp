// What the PC asks the person at its keyboard: the question read from the text screen at a
// key read with no key coming, Escape while the escape poll can act, and a run to a start point
// shown while the setup asks.
#include "host/common/asked.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/sequence.h"
#include "host/common/options.h"
#include "host/common/run.h"
#include "host/common/screen.h"
#include "platform/keycodes.h"
#include "platform/machine.h"

namespace host {
namespace {

TEST(ConsoleQuestion, TheNumberedLinesAboveThePromptAreTheChoices) {
  struct Case {
    const char* name;
    std::string text;
    std::string question;
    std::vector<Answer> answers;
  };
  const std::vector<Case> cases = {
      {"speed question",
       "VELDRAN CREW - NEON LAGOON - Setup\r\n\r\nYour Computer Speed:\r\n1. Slow   (386 DX 40)\r\n"
       "2. Medium (486 DLC/DX 40)\r\n3. Fast   (486 DX2 66 or better)\r\nChoose:",
       "Your Computer Speed:",
       {{'1', "Slow (386 DX 40)"}, {'2', "Medium (486 DLC/DX 40)"}, {'3', "Fast (486 DX2 66 or better)"}}},
      {"monitor question after the first answer",
       "Your Computer Speed:\r\n1. Slow\r\n2. Medium\r\nChoose:\r\n\r\nMonitor : VGA - Color\r\n\r\n"
       "Your monitor:\r\n1. Color\r\n2. Mono\r\nChoose:",
       "Your monitor:",
       {{'1', "Color"}, {'2', "Mono"}}},
      {"the menu alone", "1. Yes\r\n2. No\r\n", "", {{'1', "Yes"}, {'2', "No"}}},
      {"a line end after the menu is no menu", "1. Yes\r\n2. No\r\n\r\n", "", {}},
      {"overwritten by a carriage return", "Pick:\r\n1. Red\r\n2. Bluu\r2. Blue\r\n", "Pick:",
       {{'1', "Red"}, {'2', "Blue"}}},
      {"code page 437 labels", "Nyelv:\r\n1. Magyar \x82s \xA0\r\n>", "Nyelv:", {{'1', "Magyar és á"}}},
      {"no menu", "Press any key", "", {}},
  };
  for (const Case& c : cases) {
    ConsoleQuestion q;
    q.Write(c.text);
    const Asked a = q.Read();
    EXPECT_EQ(a.question, c.question) << c.name;
    EXPECT_EQ(a.answers, c.answers) << c.name;
  }
  ConsoleQuestion q;
  q.Write("Your monitor:\r\n1. Color\r\n2. Mono\r\nChoose:");
  q.Clear();
  EXPECT_TRUE(q.Read().answers.empty()) << "a cleared screen asks nothing";
}

// A screen that answers what it is asked and records what it was told.
class AnsweringScreen : public Screen {
 public:
  explicit AnsweringScreen(std::vector<char> answers) : answers_(std::move(answers)) {}
  struct Told {
    std::string scene;
    Asked asked;
  };
  std::vector<Told> told;
  std::vector<std::string> seeking;
  std::vector<std::string> frameScenes;  // the scene of each frame shown
  std::string stopAt = "S2";

  void OnFrame(const pc::Frame&) override {
    frameScenes.push_back(pc::M().CurrentScene());
    if (pc::M().CurrentScene() == stopAt) quit_ = true;
  }
  void Pump() override {}
  std::vector<pc::KeyCode> TakeKeys() override {
    std::vector<pc::KeyCode> keys;
    // A person answers a question a few frames after it is asked (a wrong key first).
    if (asked_.key && !asked_.answers.empty() && ++framesAsked_ == 5 && !answers_.empty()) {
      keys.push_back(*pc::KeyForChar('9'));
      keys.push_back(*pc::KeyForChar(static_cast<unsigned char>(answers_.front())));
      answers_.erase(answers_.begin());
    }
    return keys;
  }
  bool QuitRequested() const override { return quit_; }
  int TakeSceneSteps() override { return 0; }
  void SetSeeking(const std::string& target) override { seeking.push_back(target); }
  void Resync() override {}
  void SetAsked(const Asked& a) override {
    told.push_back({pc::M().CurrentScene(), a});
    asked_ = a;
    framesAsked_ = 0;
  }

 private:
  std::vector<char> answers_;
  Asked asked_;
  int framesAsked_ = 0;
  bool quit_ = false;
};

Options PersonAtTheKeyboard(const std::string& start) {
  Options o;
  o.machine.machine = "instant";
  o.machineFixed = true;
  o.personAtKeyboard = true;
  if (!start.empty()) {
    std::string error;
    EXPECT_TRUE(ParseStartAt(start, &o.start, &error)) << error;
  }
  return o;
}

TEST(AskedRun, EachQuestionOfTheSetupIsAskedThenEscapeUntilTheKeyboardIsMasked) {
  AnsweringScreen screen({'2', '1'});
  Outputs outputs;
  EXPECT_EQ(host::Run(PersonAtTheKeyboard(""), [] { RunDemo(); }, outputs, &screen), 0);
  std::vector<std::string> seen;
  for (const auto& t : screen.told) {
    std::string s = t.scene;
    if (t.asked.key) s += " key";
    if (t.asked.escapeEnds) s += " esc";
    if (!t.asked.question.empty()) s.append(" ").append(t.asked.question);
    for (const Answer& a : t.asked.answers) s.append(1, ' ').append(1, a.key);
    seen.push_back(s);
  }
  // (The second question follows the first answer within a frame.)
  const std::vector<std::string> want = {"S0 key Your Computer Speed: 1 2 3", "S0 key Your monitor: 1 2", "S1 esc", "S2"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(screen.told[0].asked.answers[1].label, "Medium (486 DLC/DX 40)");
}

TEST(AskedRun, ARunToASceneIsShownWhileTheSetupAsksAndUnseenFromItsEnd) {
  AnsweringScreen screen({'3', '2'});
  screen.stopAt = "S3";
  Outputs outputs;
  EXPECT_EQ(host::Run(PersonAtTheKeyboard("S3"), [] { RunDemo(); }, outputs, &screen), 0);
  // Unseen to the first question, shown while the setup asks, unseen from S1, shown from S3.
  const std::vector<std::string> want = {"S3", "", "S3", ""};
  EXPECT_EQ(screen.seeking, want);
  ASSERT_FALSE(screen.frameScenes.empty());
  EXPECT_EQ(screen.frameScenes.front(), "S0");
  for (const std::string& s : screen.frameScenes) EXPECT_TRUE(s == "S0" || s == "S3") << s << " was shown";
  bool escape = false;
  for (const auto& t : screen.told) escape |= t.asked.escapeEnds;
  EXPECT_FALSE(escape) << "keys typed on the way to S3 do not reach the PC";
}

}  // namespace
}  // namespace host

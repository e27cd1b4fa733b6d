#include "effects/text/title_cards.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "assets/bigfont.h"
#include "display/mode13h.h"
#include "display/tests/display_test_support.h"
#include "platform/bios/video_bios.h"

namespace {

using namespace testing_support;

constexpr pc::Picos kMs = 1'000'000'000ULL;

// Font A as the title cards want it: each glyph one column of colour 254 (column c mod 16),
// so that a text left standing would show beside the next one.
std::vector<std::uint8_t> SparseFont() {
  std::vector<std::uint8_t> f(15872, 0);
  for (int c = 32; c <= 93; ++c)
    for (int row = 0; row < 16; ++row) f[static_cast<std::size_t>((c - 32) * 256 + (c % 16) * 16 + row)] = 254;
  return f;
}

pc::Config InDir(const TempDir& dir) {
  pc::Config cfg;
  cfg.dosDirectory = dir.str();
  return cfg;
}

// What the port trace shows of each card: the fade-in writes of entry 254 and the starts of
// the fade-out passes (entry 1 read right after each retrace).
struct Card {
  std::vector<pc::Picos> fadeIn;
  std::vector<pc::Picos> fadePasses;
};
std::vector<Card> Cards(const TraceLog& log) {
  std::vector<Card> cards;
  std::string previous;
  for (const TraceLine& l : log.lines) {
    if (l.event != "outb") continue;
    if (l.fields == "3C8 FE" && previous != "3C7 FE") {  // SetColour(254) not inside a fade pass
      if (cards.empty() || !cards.back().fadePasses.empty()) cards.emplace_back();
      cards.back().fadeIn.push_back(l.t);
    } else if (l.fields == "3C7 01" && !cards.empty()) {
      cards.back().fadePasses.push_back(l.t);
    }
    previous = l.fields;
  }
  return cards;
}

// RGB of an entry of the BIOS default palette of mode 13h, as the scan-out shows it.
std::uint32_t DacRgbOfDefault(std::uint8_t i) {
  std::uint8_t pal[256][3];
  pc::VideoBios::DefaultPalette256(pal);
  std::uint32_t rgb = 0;
  for (int k = 0; k < 3; ++k) rgb = (rgb << 8) | static_cast<std::uint32_t>((pal[i][k] << 2) | (pal[i][k] >> 4));
  return rgb;
}

void Answers(std::uint8_t speedClass, std::uint8_t monitorKind) {
  Demo().SpeedClass = speedClass;
  Demo().MonitorKind = monitorKind;
}

TEST(TitleCards, PacePerSpeedClass) {
  struct Case {
    std::uint8_t speedClass;
    pc::Picos fadeStep;
    std::uint16_t holdCount;
  } cases[] = {{1, 20 * kMs, 100}, {2, 50 * kMs, 200}, {3, 50 * kMs, 300}};
  TempDir dir;
  dir.Write("neonlago.dat", SparseFont());
  const double frame = static_cast<double>(FramePeriod13h());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.speedClass));
    Fresh(InDir(dir));
    Answers(c.speedClass, 1);
    TraceLog log(Kinds({pc::TraceKind::Out}), {0x3C7, 0x3C8});
    const pc::Picos t0 = pc::M().Now();
    TitleCards();
    const pc::Picos total = pc::M().Now() - t0;
    EXPECT_EQ(Demo().HoldCount, c.holdCount);
    const std::vector<Card> cards = Cards(log);
    ASSERT_EQ(cards.size(), 5u);
    for (std::size_t k = 0; k < cards.size(); ++k) {
      SCOPED_TRACE(k + 1);
      const Card& card = cards[k];
      ASSERT_EQ(card.fadeIn.size(), 64u);
      ASSERT_EQ(card.fadePasses.size(), 64u);
      for (std::size_t i = 1; i < 64; ++i)
        EXPECT_NEAR(static_cast<double>(card.fadeIn[i] - card.fadeIn[i - 1]), static_cast<double>(c.fadeStep), 1e7);
      // The last fade-in pause, HoldCount + 1 passes of 10 ms, then the first retrace.
      const pc::Picos hold = card.fadePasses.front() - card.fadeIn.back();
      const pc::Picos minimum = c.fadeStep + (c.holdCount + 1u) * 10 * kMs;
      EXPECT_GE(hold, minimum);
      EXPECT_LT(static_cast<double>(hold - minimum), frame + 1e7);
      for (std::size_t i = 1; i < 64; ++i)
        EXPECT_NEAR(static_cast<double>(card.fadePasses[i] - card.fadePasses[i - 1]), frame, 1e6);
    }
    // Five cards of fade-in, hold and fade (the first of its 64 retraces comes within a frame
    // of the hold's end): nothing else takes time on this machine.
    const double perCard = 64.0 * static_cast<double>(c.fadeStep) + (c.holdCount + 1) * 10.0 * kMs + 63 * frame;
    EXPECT_GE(static_cast<double>(total), 5 * perCard);
    EXPECT_LT(static_cast<double>(total), 5 * (perCard + frame + 2e9));
  }
}

TEST(TitleCards, TextFadesInBlueOrGreyThroughEntry254) {
  struct Case {
    std::uint8_t monitorKind;
    std::array<std::uint8_t, 3> ramp;  // components that follow LoopIndex
  } cases[] = {{1, {0, 0, 1}}, {0, {1, 1, 1}}};
  TempDir dir;
  dir.Write("neonlago.dat", SparseFont());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.monitorKind));
    Fresh(InDir(dir));
    Answers(3, c.monitorKind);
    TraceLog log(Kinds({pc::TraceKind::Out}), {0x3C7, 0x3C8, 0x3C9});
    // The frames at the end of each card's hold, just before the fade-out.
    struct Watch : pc::Observer {
      std::vector<pc::Frame> beforeFade;
      pc::Frame last;
      void OnFrame(const pc::Frame& f) override {
        // Near the end of a hold (HoldCount is 300 only once card 1 has set it; the fade-out
        // runs with LoopIndex left at 300).
        if (Demo().HoldCount == 300 && Demo().LoopIndex >= 290 && Demo().LoopIndex < 300 &&
            (beforeFade.empty() || f.time - beforeFade.back().time > 1000 * kMs))
          beforeFade.push_back(f);
        last = f;
      }
    } watch;
    pc::M().AddObserver(&watch);
    TitleCards();
    pc::M().RemoveObserver(&watch);

    // The fade-in writes of entry 254: a ramp from 0 to 63 per card.
    std::vector<std::array<std::uint8_t, 3>> writes;
    std::string previous;
    for (std::size_t i = 0; i + 3 < log.lines.size(); ++i) {
      const TraceLine& l = log.lines[i];
      if (l.fields == "3C8 FE" && previous != "3C7 FE") {
        std::array<std::uint8_t, 3> rgb{};
        for (int k = 0; k < 3; ++k)
          rgb[static_cast<std::size_t>(k)] =
              static_cast<std::uint8_t>(std::stoul(log.lines[i + 1 + static_cast<std::size_t>(k)].fields.substr(4), nullptr, 16));
        writes.push_back(rgb);
      }
      previous = l.fields;
    }
    ASSERT_EQ(writes.size(), 5u * 64u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const auto level = static_cast<std::uint8_t>(i % 64);
      for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(writes[i][k], c.ramp[k] * level) << i;
    }

    // At the end of each hold the card's text shows in the full colour, alone on the screen.
    ASSERT_EQ(watch.beforeFade.size(), 5u);
    const std::uint32_t text = c.monitorKind == 1 ? 0x0000FF : 0xFFFFFF;
    const char* texts[5] = {"VELDRAN", "PRESENTS", "NEON LAGOON", "1995 OCTOBER", "HAVE A GOOD TIME"};
    const int xs[5] = {80, 78, 60, 60, 22};
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(texts[k]);
      const std::string t = texts[k];
      int wrong = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
          bool lit = false;
          const int i = (x - xs[k] - 1) / 16;
          if (y >= 91 && y <= 106 && x > xs[k] && i < static_cast<int>(t.size()))
            lit = (x - xs[k] - 1) % 16 == t[static_cast<std::size_t>(i)] % 16;
          wrong += PixelAt(watch.beforeFade[static_cast<std::size_t>(k)], x, y) != (lit ? text : 0);
        }
      EXPECT_EQ(wrong, 0);
    }
    // The scene ends black, the last card still in video memory, the font still held.
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 320; ++x) ASSERT_EQ(RgbAt(watch.last, x, y), 0u);
    EXPECT_EQ(MemAt(ScreenSeg, 320 * 91 + 23 + 'H' % 16), 254);
    EXPECT_EQ(pc::DOS().Blocks().size(), 1u);
    EXPECT_EQ(Demo().BigFontBuffer.seg, pc::DOS().Blocks().begin()->first);
  }
}

TEST(TitleCards, WithoutTheAssetFileOnlyCardOneShowsInStripes) {
  TempDir dir;  // empty: no neonlago.dat
  Fresh(InDir(dir));
  Answers(1, 1);
  struct Watch : pc::Observer {
    std::vector<std::pair<pc::Picos, std::set<std::uint32_t>>> colours;  // per frame
    void OnFrame(const pc::Frame& f) override {
      std::set<std::uint32_t> seen;
      for (int y = 0; y < 400; y += 2)
        for (int x = 0; x < 320; ++x) seen.insert(RgbAt(f, x, y));
      colours.emplace_back(f.time, std::move(seen));
    }
  } watch;
  pc::M().AddObserver(&watch);
  TraceLog log(Kinds({pc::TraceKind::Out}), {0x3C7, 0x3C8});
  TitleCards();
  pc::M().RemoveObserver(&watch);
  const std::vector<Card> cards = Cards(log);
  ASSERT_EQ(cards.size(), 5u);
  // During the fade-in of card 1 the stripes already show in the default colours 1 to 16.
  std::set<std::uint32_t> stripes = {DacRgbOfDefault(0)};
  for (std::uint8_t i = 1; i <= 16; ++i) stripes.insert(DacRgbOfDefault(i));
  int cardOneFrames = 0, litLater = 0;
  for (const auto& [t, seen] : watch.colours) {
    if (t > cards[0].fadeIn[1] && t < cards[0].fadeIn.back()) {
      ++cardOneFrames;
      EXPECT_EQ(seen, stripes);
    }
    if (t > cards[0].fadePasses.back() + FramePeriod13h()) litLater += seen != std::set<std::uint32_t>{0};
  }
  EXPECT_GT(cardOneFrames, 50);
  EXPECT_EQ(litLater, 0);  // cards 2 to 5 are drawn in colours that the first fade made black
}

}  // namespace

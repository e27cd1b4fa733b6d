// The event trace and the code page 437 text the host shows.
#include <cstdio>

#include "platform/cp437.h"
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::InstantConfig;
using pctest::kMs;

struct Recorder : pc::Tracer {
  void Line(pc::Picos t, std::string_view event, std::string_view fields) override {
    lines.push_back(std::string(event) + (fields.empty() ? "" : " ") + std::string(fields));
    times.push_back(t);
  }
  bool Has(const std::string& prefix) const {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> lines;
  std::vector<pc::Picos> times;
};

TEST(Trace, ParsesKindsAndPorts) {
  std::uint32_t mask = 0;
  std::string bad;
  ASSERT_TRUE(pc::ParseTraceKinds("scene,frame,out", &mask, &bad));
  EXPECT_EQ(mask, static_cast<std::uint32_t>(pc::TraceKind::Scene) | static_cast<std::uint32_t>(pc::TraceKind::Frame) |
                      static_cast<std::uint32_t>(pc::TraceKind::Out));
  ASSERT_TRUE(pc::ParseTraceKinds("all", &mask, &bad));
  EXPECT_EQ(mask, ~0u);
  EXPECT_FALSE(pc::ParseTraceKinds("scene,frames", &mask, &bad));
  EXPECT_EQ(bad, "frames");
  std::set<std::uint16_t> ports;
  ASSERT_TRUE(pc::ParseTracePorts("3C8,3c9,3DA", &ports, &bad));
  EXPECT_EQ(ports, (std::set<std::uint16_t>{0x3C8, 0x3C9, 0x3DA}));
  ASSERT_TRUE(pc::ParseTracePorts("", &ports, &bad));
  EXPECT_TRUE(ports.empty());
  for (const char* b : {"3DX", "10000", "-1"}) {
    EXPECT_FALSE(pc::ParseTracePorts(b, &ports, &bad)) << b;
    EXPECT_EQ(bad, b);
  }
}

TEST(Trace, MachineEventsAsLines) {
  pc::PowerOn(InstantConfig());
  Recorder rec;
  pc::M().SetTracer(&rec, ~0u, {0x3C8, 0x3D4, 0x3DA});
  pc::Marker("scene S3");
  pctest::SetMode(0x0013);
  pc::Out8(0x3C8, 0x05);
  pc::Out8(0x3C9, 0x3F);  // not among the traced ports
  pc::Out16(0x3D4, 0x2813);
  pc::In8(0x3DA);
  pc::M().TypeKey({0x1B, 0x01});
  pc::DOS().ReadKey();
  pc::M().Wait(20 * kMs);
  pc::DOS().GetMem(64000);
  const char* expected[] = {"scene S3", "mode 13h", "int10 AX=0013", "outb 3C8 05", "outw 3D4 2813", "inb 3DA 0",
                            "key 011B typed", "key 011B queued", "key 011B read", "frame 0 13h", "dos alloc 64000 8192"};
  for (const char* e : expected) EXPECT_TRUE(rec.Has(e)) << e;
  EXPECT_FALSE(rec.Has("outb 3C9")) << "port filter";
  // Lines come in time order.
  for (std::size_t i = 1; i < rec.times.size(); ++i) ASSERT_LE(rec.times[i - 1], rec.times[i]) << rec.lines[i];
  // Tracing the port does not change what the program reads.
  const std::uint8_t traced = pc::In8(0x3DA);
  pc::M().SetTracer(nullptr, 0);
  EXPECT_EQ(pc::In8(0x3DA) & 0x09, traced & 0x09);
}

// A long wait: the beam catches up with every frame finished during it only when the wait ends,
// yet each frame line carries its frame's own time, and a key that arrived during the wait (its
// line at the wait's end, as ever) comes after the frames before that end.
TEST(Trace, FrameLinesCarryTheFramesOwnTimesThroughALongWait) {
  pc::PowerOn(InstantConfig());
  struct Frames : pc::Observer {
    void OnFrame(const pc::Frame& f) override { times.push_back(f.time); }
    std::vector<pc::Picos> times;
  } frames;
  pc::M().AddObserver(&frames);
  Recorder rec;
  pc::M().SetTracer(&rec, static_cast<std::uint32_t>(pc::TraceKind::Frame) | static_cast<std::uint32_t>(pc::TraceKind::Key));
  pctest::SetMode(0x0013);
  pc::M().ScheduleKey(pc::M().Now() + 100 * kMs, {0x1B, 0x01});
  pc::M().Wait(300 * kMs);
  const pc::Picos end = pc::M().Now();
  pc::M().RemoveObserver(&frames);
  pc::M().SetTracer(nullptr, 0);

  ASSERT_GT(frames.times.size(), 15u);
  std::vector<pc::Picos> frameLines;
  for (std::size_t i = 0; i < rec.lines.size(); ++i) {
    if (rec.lines[i].rfind("frame ", 0) == 0) frameLines.push_back(rec.times[i]);
    if (rec.lines[i] == "key 011B queued") {
      EXPECT_EQ(rec.times[i], end);
    }
    if (i > 0) {
      EXPECT_LE(rec.times[i - 1], rec.times[i]) << rec.lines[i];
    }
  }
  EXPECT_EQ(frameLines, frames.times);
  EXPECT_LT(frames.times.front(), end - 200 * kMs);
  EXPECT_TRUE(rec.Has("key 011B queued"));
}

TEST(Trace, FileLinesAreMicrosecondsEventFields) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  pc::FileTracer t(f);
  t.Line(1'234'567'890'123ULL, "scene", "S3");
  t.Line(9'000'000'000'000ULL, "exit", "0");
  t.Line(5'000'000, "marker", "");
  std::rewind(f);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "1234567 scene S3\n9000000 exit 0\n5 marker\n");
}

TEST(Cp437, TextBecomesUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Hello", "Hello"},
      {"\xDA\xC4\xBF", "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90"},  // box corners and line
      {"\xB3 \xC3\xB4", "\xE2\x94\x82 \xE2\x94\x9C\xE2\x94\xA4"},
      {"\x82t\x8E", "\xC3\xA9t\xC3\x84"},                          // é, Ä
      {"\xE1\xF8", "\xC3\x9F\xC2\xB0"},                            // ß, °
      {"\x01", "\xE2\x98\xBA"},                                    // ☺
      {"a\r\nb\t", "a\r\nb\t"},                                    // control bytes pass through
      {"\x7F", "\xE2\x8C\x82"},                                    // ⌂
  };
  for (const auto& c : cases) EXPECT_EQ(pc::Cp437ToUtf8(c.in), c.out);
  // Every byte maps to some code point, and distinct bytes to distinct ones.
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) seen.insert(pc::Cp437ToUnicode(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u);
  std::string four;
  pc::AppendUtf8(four, 0x1F600);
  EXPECT_EQ(four, "\xF0\x9F\x98\x80");
}

}  // namespace

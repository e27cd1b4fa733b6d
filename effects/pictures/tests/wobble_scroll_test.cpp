// The wobble, the raster stretch and the hardware scroll, checked on emulated memory, on the
// register writes the trace records and on finished frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/regions.h"
#include "display/mode13h.h"
#include "display/planar.h"
#include "effects/pictures/hardware_scroll.h"
#include "effects/pictures/wobble.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

namespace {

namespace fs = std::filesystem;

// An asset file whose wobble picture holds x in each pixel and whose scroll picture holds
// (x / 4) at row y's... see Pixel13 below.
std::uint8_t WobblePixel(int x, int y) { return static_cast<std::uint8_t>((x + 64 * (y & 1)) & 0xFF); }
// Scroll picture: colour = column mod 200 + 1 in even rows shifted by the row, never 0.
std::uint8_t ScrollPixel(int x, int y) { return static_cast<std::uint8_t>(1 + (x + 3 * y) % 250); }

class PictureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nl-wobble-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::vector<std::uint8_t> file(assets::kAssetFileSize, 0);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) file[404481 + 320 * y + x] = WobblePixel(x, y);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 640; ++x) file[841985 + 640 * y + x] = ScrollPixel(x, y);
    // Palettes: a grey ramp, entry 0 red shares the picture's last byte.
    for (std::uint32_t pal : {468480u, 969984u})
      for (int i = 1; i < 768; ++i) file[pal + i] = static_cast<std::uint8_t>((i / 3) & 63);
    std::ofstream(dir_ / "neonlago.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Power(const char* profile, int speedClass) {
    pc::Config c;
    c.machine = profile;
    c.dosDirectory = dir_.string();
    pc::PowerOn(c);
    ResetDemoState();
    Demo().SpeedClass = static_cast<std::uint8_t>(speedClass);
    Demo().MonitorKind = 1;
  }

  fs::path dir_;
};

// Keeps the last finished frame.
struct LastFrame : pc::Observer {
  pc::Frame frame;
  std::vector<pc::Frame> all;
  bool keepAll = false;
  void OnFrame(const pc::Frame& f) override {
    frame = f;
    if (keepAll) all.push_back(f);
  }
};

// Register writes of interest, as the trace gives them.
struct PortLog : pc::Tracer {
  std::vector<std::string> lines;
  void Line(pc::Picos, std::string_view event, std::string_view fields) override {
    lines.push_back(std::string(event) + " " + std::string(fields));
  }
};

std::uint8_t ScreenByte(int x, int y) { return pc::M().PeekLinear(0xA0000 + 320 * y + x); }
std::uint8_t PageByte(std::uint16_t seg, int x, int y) { return pc::M().PeekLinear(pc::Linear(seg, 0) + 320 * y + x); }

TEST_F(PictureFixture, WobbleTableAndFirstFramesShiftRowsAndColumns) {
  Power("instant", 3);
  DemoState& d = Demo();
  SetMode13h();
  AllocPage(d.PageA);
  AllocPage(d.PageB);
  ClearPage(d.PageA.seg);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      pc::M().PokeLinear(pc::Linear(d.PageB.seg, 0) + 320 * y + x, WobblePixel(x, y));
      pc::M().PokeLinear(0xA0000 + 320 * y + x, 0xEE);
    }
  for (int i = 0; i < 128; ++i)
    d.WaveTable[i] = static_cast<std::int16_t>(std::lround(5 * std::sin(2 * M_PI * i / 128)) + 5);
  EXPECT_EQ(d.WaveTable[0], 5);
  EXPECT_EQ(d.WaveTable[32], 10);
  EXPECT_EQ(d.WaveTable[64], 5);
  EXPECT_EQ(d.WaveTable[96], 0);
  d.ScratchByte = 15;
  WobbleFrame();
  // Rows: PageA(x + w, y) = PageB(x, y).
  struct RowCase { int y, w; } rows[] = {{0, 5}, {1, 5}, {3, 6}};
  for (const auto& r : rows) {
    for (int x = 0; x + r.w < 320; x += 7) EXPECT_EQ(PageByte(d.PageA.seg, x + r.w, r.y), WobblePixel(x, r.y)) << r.y;
  }
  // Columns: screen(x, y + w) = PageA(x, y).
  struct ColCase { int x, w; } cols[] = {{50, 5}, {66, 10}, {114, 5}};
  for (const auto& c : cols) {
    for (int y = 0; y + c.w < 200; y += 5) EXPECT_EQ(ScreenByte(c.x, y + c.w), PageByte(d.PageA.seg, c.x, y)) << c.x;
    for (int y = 0; y < c.w; ++y) EXPECT_EQ(ScreenByte(c.x, y), 0xEE) << "rows above the shift keep their pixels";
  }
  // Outside the band nothing is touched.
  for (int y = 0; y < 200; y += 3) {
    for (int x : {0, 49, 251, 319}) EXPECT_EQ(ScreenByte(x, y), 0xEE);
  }
  // Frame 1 on the Fast class: both phases at 15, row 0 shifts by WaveTable[15] = 8.
  EXPECT_EQ(d.WobbleRowPhase, 15);
  EXPECT_EQ(d.WobbleColumnPhase, 15);
  WobbleFrame();
  EXPECT_EQ(d.WaveTable[15], 8);
  for (int x = 0; x + 8 < 320; x += 11) EXPECT_EQ(PageByte(d.PageA.seg, x + 8, 0), WobblePixel(x, 0));
  for (int y = 0; y < 200; y += 3)
    for (int x : {0, 49, 251, 319}) EXPECT_EQ(ScreenByte(x, y), 0xEE);
}

TEST_F(PictureFixture, RasterStretchRepeatsTheRowReachedAtScanLineN) {
  Power("486dx2-66", 3);
  SetMode13h();
  // A picture where every row differs: row r holds colour r + 1 everywhere.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) pc::M().PokeLinear(0xA0000 + 320 * y + x, static_cast<std::uint8_t>(y + 1));
  for (int i = 0; i < 256; ++i) pc::M().vga().dac().Set(static_cast<std::uint8_t>(i), i & 63, (i >> 2) & 63, i >> 6);
  LastFrame frames;
  frames.keepAll = true;
  pc::M().AddObserver(&frames);
  RasterStretch();
  pc::DOS().Delay(30);  // the frame after the last step
  pc::M().RemoveObserver(&frames);
  const pc::Dac& dac = pc::M().vga().dac();
  const auto rowOf = [&](const pc::Frame& f, int line) {
    const std::uint8_t* p = f.row(line);
    const std::uint32_t got = (p[0] << 16) | (p[1] << 8) | p[2];
    for (int r = 0; r < 200; ++r)
      if (dac.Rgb(static_cast<std::uint8_t>(r + 1)) == got) return r;
    return -1;
  };
  // Frames come one per step; find the frame drawn during step n by its first repeated line.
  ASSERT_GE(frames.all.size(), 399u);
  // Frame 0 finishes before the first retrace; the frame of step n follows it.
  const std::size_t first = 1;
  struct Case { int n, lastRow; } cases[] = {{399, 199}, {200, 100}, {1, 0}};
  for (const auto& c : cases) {
    const pc::Frame& f = frames.all[first + (399 - c.n)];
    for (int line = 0; line < 400; ++line) {
      const int expect = std::min(line / 2, c.lastRow);
      ASSERT_EQ(rowOf(f, line), expect) << "n = " << c.n << ", scan line " << line;
    }
  }
  // Afterwards the offset stays 0: every line shows row 0.
  const pc::Frame& after = frames.all.back();
  for (int line = 0; line < 400; line += 7) EXPECT_EQ(rowOf(after, line), 0);
  EXPECT_EQ(pc::M().vga().Crtc(0x13), 0x00);
}

TEST_F(PictureFixture, HardwareScrollStepsAndView) {
  Power("instant", 2);
  DemoState& d = Demo();
  d.PosX = 399;
  d.PosY = 4;
  PortLog log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Out), {0x3D4, 0x3C0});
  LastFrame frames;
  frames.keepAll = true;
  pc::M().AddObserver(&frames);
  HardwareScroll();
  pc::M().RemoveObserver(&frames);
  pc::M().SetTracer(nullptr, 0);
  // Each step: start high, start low, then index 13h, panning, 20h.
  std::vector<int> starts, pans;
  int hi = -1;
  for (std::size_t i = 0; i < log.lines.size(); ++i) {
    unsigned v;
    if (std::sscanf(log.lines[i].c_str(), "outw 3D4 %x", &v) == 1) {
      if ((v & 0xFF) == 0x0C) hi = static_cast<int>(v >> 8);
      if ((v & 0xFF) == 0x0D) starts.push_back(hi * 256 + static_cast<int>(v >> 8));
    }
    if (log.lines[i] == "outb 3C0 13" && i + 2 < log.lines.size()) {
      ASSERT_EQ(std::sscanf(log.lines[i + 1].c_str(), "outb 3C0 %x", &v), 1);
      pans.push_back(static_cast<int>(v));
      EXPECT_EQ(log.lines[i + 2], "outb 3C0 20");
    }
  }
  ASSERT_EQ(starts.size(), 3495u);
  ASSERT_EQ(pans.size(), 3495u);
  EXPECT_EQ(starts[0], 739);
  EXPECT_EQ(pans[0], 2);
  for (int p : pans) EXPECT_TRUE(p == 2 || p == 6);
  // Turning points of pass 0: ... 3 then 5; ... 317 then 315.
  // x = 397 - 2k for k < 198 in the first sweep: x = 3 is step 197.
  const auto xOf = [&](std::size_t i) { return (starts[i] - 640) * 4 + pans[i] / 2; };
  EXPECT_EQ(xOf(196), 5);
  EXPECT_EQ(xOf(197), 3);
  EXPECT_EQ(xOf(198), 5);
  EXPECT_EQ(xOf(198 + 156), 317);
  EXPECT_EQ(xOf(198 + 157), 315);
  EXPECT_EQ(d.PosX, 317);

  // The view at x = 397, y = 4 one frame after its step: columns 397..639 of rows 4.., then
  // columns 0..76 of the next row at the right edge; the bottom four rows are colour 0.
  Power("instant", 2);
  EnterPlanarMode();
  pc::Out16(0x3D4, 0x5013);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 640; ++x) PlanarPlot(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), ScrollPixel(x, y));
  for (int i = 0; i < 256; ++i) pc::M().vga().dac().Set(static_cast<std::uint8_t>(i), i & 63, (i * 7) & 63, (i * 13) & 63);
  SetDisplayStart(397, 4);
  LastFrame last;
  pc::M().AddObserver(&last);
  pc::DOS().Delay(40);
  pc::M().RemoveObserver(&last);
  const pc::Dac& dac = pc::M().vga().dac();
  const auto pixel = [&](int sx, int line) {
    const std::uint8_t* p = last.frame.row(line) + 3 * sx;
    return static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2]);
  };
  for (int row = 0; row < 200; row += 13) {
    for (int sx = 0; sx < 320; sx += 3) {
      const int vx = 397 + sx;
      std::uint32_t want;
      if (row + 4 >= 200) want = dac.Rgb(0);
      else if (vx < 640) want = dac.Rgb(ScrollPixel(vx, row + 4));
      else want = row + 5 >= 200 ? dac.Rgb(0) : dac.Rgb(ScrollPixel(vx - 640, row + 5));
      ASSERT_EQ(pixel(sx, 2 * row), want) << "screen (" << sx << "," << row << ")";
    }
  }
  for (int row = 196; row < 200; ++row)
    for (int sx = 0; sx < 243; sx += 9) EXPECT_EQ(pixel(sx, 2 * row), dac.Rgb(0));
}

}  // namespace

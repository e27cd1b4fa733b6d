// The show's pictures in a pseudo-terminal: mosaics, kitty images and sixels that decode back
// to the frame the headless run shows at that time, a picture that follows the terminal's size,
// and plain text for output that is not a terminal.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/desktop/terminal_view.h"
#include "host/desktop/tests/program_child.h"
#include "host/desktop/tests/pty_run.h"
#include "host/desktop/tests/terminal_decode.h"
#include "host/desktop/tests/vt_screen.h"

namespace {

namespace fs = std::filesystem;
using host::testing::PtyRun;
using host::testing::Rgb;
using host::testing::KittyKey;
using host::testing::VtScreen;

// A still: the first VESA picture is held from here for several seconds.
const std::vector<std::string> kStill = {"--machine", "instant", "--keys", "1 1", "--time-of-day", "12:00:00",
                                         "--start-at", "20s"};
// A still in mode 13h: a title card in many colours, held from here for nearly two seconds.
const std::vector<std::string> kStill13h = {"--machine", "instant", "--keys", "1 1", "--time-of-day", "12:00:00",
                                            "--start-at", "47200ms"};
// xterm as a VT340 answers: sixels, pictures up to 1000 x 1000, 256 colour registers.
constexpr const char* kXtermSixels = "\x1b[?2;0;1000;1000S\x1b[?1;0;256S\x1b[?63;1;2;4;6;9;15;16;22;28c";

// Pixels packed row by row without padding, channels bytes each: 3 from a PNG, 3 or 4 from a kitty
// image. Mean reads px unchecked, so px must hold width * height * channels bytes before it is
// called.
struct Image {
  int width = 0, height = 0;
  int channels = 3;
  std::vector<std::uint8_t> px;
  // Mean colour of the part [x0,x1) x [y0,y1) given as fractions of the whole.
  Rgb Mean(double fx0, double fy0, double fx1, double fy1) const {
    // Both edges round down, so neighbouring parts share an edge without overlap or gap. The max
    // keeps at least one pixel in a part narrower than that, so the division below is never by
    // zero. At width 640, column 10 of 64 covers x 100 to 109.
    const int x0 = static_cast<int>(fx0 * width), x1 = std::max(x0 + 1, static_cast<int>(fx1 * width));
    const int y0 = static_cast<int>(fy0 * height), y1 = std::max(y0 + 1, static_cast<int>(fy1 * height));
    double sum[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += px[(static_cast<std::size_t>(y) * width + x) * channels + c];
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
  }
};

// Returns false if the header or the pixels can't be read; in the second case the size in out is
// already set, so callers must go by the result.
bool ReadPng(const fs::path& path, Image* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // The format has to be set between the two libpng calls: the first fills img from the file's
  // header, and the second converts to the format found here. PNG_IMAGE_SIZE depends on it too, at
  // 3 bytes per pixel.
  img.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}

// A rectangle in zero-based cells; zero cols and rows mean that no picture was found.
struct Box {
  int col = 0, row = 0, cols = 0, rows = 0;
};
// The cells the picture covers: everything written above the status line.
Box PictureBox(const VtScreen& s) {
  // The bounds start inside out, so the first written cell sets all four and a c1 still at -1
  // means nothing was written. The last row is left out because the status line would otherwise
  // stretch the box.
  int c0 = s.cols(), r0 = s.rows(), c1 = -1, r1 = -1;
  for (int r = 0; r < s.rows() - 1; ++r)
    for (int c = 0; c < s.cols(); ++c)
      if (s.At(c, r).ch) c0 = std::min(c0, c), r0 = std::min(r0, r), c1 = std::max(c1, c), r1 = std::max(r1, r);
  if (c1 < 0) return {};
  return {c0, r0, c1 - c0 + 1, r1 - r0 + 1};
}

class TerminalPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from here with dir_ still empty. GoogleTest calls TearDown even then, and
    // removing an empty path does nothing.
    if (!fs::exists(host::testing::BuildDir() / "neonlagoon")) GTEST_SKIP() << "neonlagoon not built";
    dir_ = fs::temp_directory_path() / ("nl_pictures_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fs::copy_file(host::testing::BuildDir() / "neonlago.dat", dir_ / "neonlago.dat",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The frame a headless run shows first from the still on: its PNG (a whole one: a PNG is
  // written under another name and renamed when whole).
  Image HeadlessStill(const std::vector<std::string>& still = kStill) {
    const fs::path frames = dir_ / "frames";
    host::testing::ProgramLaunch launch;
    launch.cwd = dir_;
    launch.args = {"--headless", "--frames", frames.string()};
    launch.args.insert(launch.args.end(), still.begin(), still.end());
    launch.out = dir_ / "headless.out";
    const pid_t pid = host::testing::StartProgram(launch);
    EXPECT_GT(pid, 0);
    std::vector<fs::path> pngs;
    for (int i = 0; i < 600 && pngs.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(frames, ec))
        if (e.path().extension() == ".png") pngs.push_back(e.path());
    }
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st)) << "the headless run ended early: " << st;
    Image img;
    EXPECT_FALSE(pngs.empty()) << "the headless run wrote no frames: " << host::testing::ReadAll(launch.out);
    if (!pngs.empty()) {
      std::sort(pngs.begin(), pngs.end());
      EXPECT_TRUE(ReadPng(pngs[0], &img)) << pngs[0];
    }
    return img;
  }

  // Runs the still in the terminal until pictures have come for a while; returns the output.
  // `answers`: what the terminal answers to the queries at start (none where empty).
  std::string TerminalStill(const std::vector<std::string>& extra, unsigned short cols, unsigned short rows,
                            const std::vector<std::string>& still = kStill, const std::string& answers = "") {
    std::vector<std::string> args = still;
    args.insert(args.end(), extra.begin(), extra.end());
    PtyRun::Setup setup;
    setup.cols = cols, setup.rows = rows;
    PtyRun run(dir_, args, true, setup);
    if (!answers.empty()) {
      EXPECT_TRUE(run.WaitFor("\x1b[c")) << run.output();
      run.Type(answers);
    }
    EXPECT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
    run.Collect(1500);
    kill(run.pid(), SIGTERM);
    EXPECT_TRUE(run.WaitExit());
    return run.output();
  }

  fs::path dir_;
};

TEST_F(TerminalPicturesTest, TruecolourMosaicDecodesToTheHeadlessFrame) {
  const Image still = HeadlessStill();
  ASSERT_EQ(still.width, 640);
  const std::string out = TerminalStill({}, 80, 25);
  // Up to where the pictures' screen came down at the end.
  VtScreen screen(80, 25);
  // Feeding the closing sequences too would switch back to the main screen and take the picture
  // away, so the output is cut at the last switch.
  screen.Feed(out.substr(0, out.rfind("\x1b[?1049l")));
  ASSERT_TRUE(screen.alternate());
  EXPECT_GE(screen.syncedFrames(), 1u);
  EXPECT_EQ(screen.RowText(24).substr(0, 6), "S2  0:") << screen.RowText(24);
  EXPECT_NE(screen.RowText(24).find("Ctrl+C quits"), std::string::npos);
  EXPECT_EQ(screen.RowText(24).find("Esc"), std::string::npos) << "Esc is masked in S2";

  // 4:3 in cells twice as high as wide, centred, above the status line.
  const host::PictureLayout want = host::FitPicture(80, 25, 0, 0);
  // For 80 x 25 the layout is 24 rows by 64 columns starting at column 8: 24 rows * 2 * 4/3 = 64,
  // and (80 - 64) / 2 = 8.
  const Box box = PictureBox(screen);
  EXPECT_EQ(box.cols, want.cols);
  EXPECT_EQ(box.rows, want.rows);
  EXPECT_EQ(box.col, want.col);
  EXPECT_EQ(box.row, want.row);

  // Each cell's colours mixed by its symbol's coverage: the mean colour of its part of the frame.
  int cells = 0, close = 0;
  double sumError = 0;
  for (int r = 0; r < box.rows; ++r) {
    for (int c = 0; c < box.cols; ++c) {
      const host::testing::VtCell& cell = screen.At(box.col + c, box.row + r);
      const double cover = host::testing::BlockCoverage(cell.ch);
      // A negative coverage marks a character that is not a block symbol, for which no mix of the
      // two colours could be worked out.
      ASSERT_GE(cover, 0.0) << "not a block symbol at " << c << "," << r;
      const Rgb want_ = still.Mean(static_cast<double>(c) / box.cols, static_cast<double>(r) / box.rows,
                                   static_cast<double>(c + 1) / box.cols, static_cast<double>(r + 1) / box.rows);
      int worst = 0;
      for (int k = 0; k < 3; ++k) {
        // A symbol that covers half the cell, with 200 in front and 100 behind, counts as 150.
        // Only this average is compared, so the choice of symbol is left free.
        const double got = cover * cell.fg[k] + (1 - cover) * cell.bg[k];
        const int e = static_cast<int>(std::abs(got - want_[k]));
        worst = std::max(worst, e);
        sumError += e;
      }
      ++cells;
      if (worst <= 24) ++close;
    }
  }
  ASSERT_GT(cells, 0);
  // Two limits work together: the average catches a slight error all over the picture, and the
  // count allows 5 percent of cells to be off by more than 24 in some channel. For 64 x 24 = 1536
  // cells at least 1459 must be close.
  EXPECT_LT(sumError / (3.0 * cells), 6.0) << "mean error per channel";
  EXPECT_GE(close, cells * 95 / 100) << close << " of " << cells << " cells within 24";
}

TEST_F(TerminalPicturesTest, KittyImageIsTheHeadlessFrameAtItsNativeRaster) {
  const Image still = HeadlessStill();
  ASSERT_EQ(still.width, 640);
  const std::string out = TerminalStill({"--terminal-graphics", "kitty"}, 80, 25);
  VtScreen screen(80, 25);
  screen.Feed(out);
  host::testing::KittyImage img;
  ASSERT_TRUE(host::testing::LastKittyImage(screen.kitty(), &img)) << "no kitty image";
  // Placed by the terminal over the 4:3 cells, under one image and placement number (each
  // picture replaces the one before), with no reply and the cursor left where it is.
  const host::PictureLayout want = host::FitPicture(80, 25, 0, 0);
  EXPECT_EQ(KittyKey(img.control, "c"), want.cols);
  EXPECT_EQ(KittyKey(img.control, "r"), want.rows);
  EXPECT_EQ(KittyKey(img.control, "q"), 2) << "the terminal's replies would arrive as keys";
  EXPECT_EQ(KittyKey(img.control, "f"), 100);
  EXPECT_TRUE(img.chunksWhole);
  for (const std::string& cmd : screen.kitty())
    if (cmd.rfind("a=T,", 0) == 0) {
      EXPECT_EQ(KittyKey(cmd.substr(0, cmd.find(';')), "i"), 1);
      EXPECT_EQ(KittyKey(cmd.substr(0, cmd.find(';')), "p"), 1);
    }
  // The compressed PNG is the frame, pixel for pixel.
  host::testing::RgbImage png;
  ASSERT_TRUE(host::testing::DecodePng(img.payload, &png));
  EXPECT_EQ(png.width, still.width);
  EXPECT_EQ(png.height, still.height);
  EXPECT_TRUE(png.rgb == still.px) << "the picture differs from the headless frame";
  // Leaving the pictures' screen deletes the images.
  EXPECT_NE(out.find("\x1b_Ga=d,d=A,q=2\x1b\\", out.rfind("a=T,")), std::string::npos);
}

// The sixel picture shows the frame in its own colours, no dithering: each pixel the register
// of the colour of the raster pixel at (rasterX(x), rasterY(y)), one register per colour of the
// frame, at the sixel percentage nearest to it.
void ExpectSixelsShow(const host::testing::SixelImage& img, const Image& frame, int (*rasterX)(int x),
                      int (*rasterY)(int y)) {
  std::map<Rgb, std::set<int>> registersOf;
  int wrong = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const int reg = img.registers[static_cast<std::size_t>(y) * img.width + x];
      ASSERT_GE(reg, 0) << x << "," << y;
      const std::size_t i = static_cast<std::size_t>(rasterY(y)) * frame.width + rasterX(x);
      const Rgb c{frame.px[3 * i], frame.px[3 * i + 1], frame.px[3 * i + 2]};
      registersOf[c].insert(reg);
      const auto& p = img.percent[static_cast<std::size_t>(reg)];
      for (int k = 0; k < 3; ++k)
        if (std::abs(p[static_cast<std::size_t>(k)] * 255 - c[static_cast<std::size_t>(k)] * 100) > 128) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  for (const auto& [c, regs] : registersOf) EXPECT_EQ(regs.size(), 1u) << c[0] << "," << c[1] << "," << c[2];
  EXPECT_GT(registersOf.size(), 16u) << "the picture's many colours";
}

// The sixel picture that the output's first picture after `from` draws.
host::testing::SixelImage SixelPicture(const std::string& out, std::size_t from) {
  const std::size_t start = out.find("\x1bP0;1;0q", from);
  if (start == std::string::npos) return {};
  return host::testing::DecodeSixels(std::string_view(out).substr(start, out.find("\x1b\\", start) + 2 - start));
}

TEST_F(TerminalPicturesTest, SixelsAreTheHeadlessFrameInItsOwnColours) {
  const Image still = HeadlessStill();
  ASSERT_EQ(still.width, 640);
  // Cells of the assumed 10 x 20 pixels: the cell area is the VESA raster itself.
  const std::string out = TerminalStill({"--terminal-graphics", "sixels"}, 80, 25);
  const auto img = SixelPicture(out, out.rfind("\x1bP", out.rfind("\x1b[?2026l")));
  ASSERT_TRUE(img.ok) << "no sixels";
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 480);
  ExpectSixelsShow(img, still, [](int x) { return x; }, [](int y) { return y; });
}

TEST_F(TerminalPicturesTest, SixelsOfMode13hGiveEachRowThreePixelRows) {
  const Image still = HeadlessStill(kStill13h);
  ASSERT_EQ(still.width, 320);
  ASSERT_EQ(still.height, 400);
  // 120 x 40 cells of 10 x 20 in xterm, whose sixels go up to 1000 x 750 pixels: 600 of
  // them, three for each of the 200 rows, so that each band of six holds two rows.
  const std::string out = TerminalStill({"--terminal-graphics", "sixels"}, 120, 40, kStill13h, kXtermSixels);
  const auto img = SixelPicture(out, out.find("\x1b[?1049h"));
  ASSERT_TRUE(img.ok) << "no sixels";
  ASSERT_EQ(img.width, 800);
  ASSERT_EQ(img.height, 600);
  ExpectSixelsShow(img, still, [](int x) { return (2 * x + 1) * 320 / 1600; }, [](int y) { return y / 3 * 2; });
}

TEST_F(TerminalPicturesTest, EachKindSpeaksItsOwnSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expect, absent;
  };
  const std::vector<Case> cases = {
      {"sixels", {"--terminal-graphics", "sixels"}, {{"TERM", "xterm-256color"}}, "\x1bP0;1;0q", "\x1b_G"},
      {"iterm", {"--terminal-graphics", "iterm"}, {{"TERM", "xterm-256color"}}, "\x1b]1337;File=", "\x1bP"},
      {"auto: kitty from TERM", {}, {{"TERM", "xterm-kitty"}}, "\x1b_Ga=T,", "48;2;"},
      {"auto: 256 colours", {}, {{"TERM", "screen-256color"}, {"COLORTERM", ""}}, "\x1b[48;5;", "48;2;"},
      {"the Linux console: 16 colours", {}, {{"TERM", "linux"}, {"COLORTERM", ""}}, "\x1b[4", "48;5;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kStill;
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtyRun::Setup setup;
    setup.env = c.env;
    PtyRun run(dir_, args, true, setup);
    ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
    run.Collect(800);
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.WaitExit());
    // On the pictures' screen (the queries at start come before it).
    const std::size_t screen = run.output().find("\x1b[?1049h");
    ASSERT_NE(screen, std::string::npos);
    EXPECT_NE(run.output().find(c.expect, screen), std::string::npos);
    EXPECT_EQ(run.output().find(c.absent, screen), std::string::npos);
  }
}

// The length comes from a child that plays the show once more: with the asset file the program
// chose, also when that is not in the current folder.
TEST_F(TerminalPicturesTest, StatusLineGivesTheShowsLength) {
  // The run's length as a headless run with the same keys traces it: its last frame.
  host::testing::ProgramLaunch launch;
  launch.cwd = dir_;
  launch.args = {"--headless", "--trace", (dir_ / "trace.txt").string(), "--trace-events", "frame"};
  launch.args.insert(launch.args.end(), kStill.begin(), kStill.end() - 2);  // without --start-at
  launch.out = dir_ / "headless.out";
  const pid_t headless = host::testing::StartProgram(launch);
  ASSERT_EQ(host::testing::WaitProgram(headless), 0);
  std::ifstream trace(dir_ / "trace.txt");
  std::string line, last;
  while (std::getline(trace, line))
    if (line.find(" frame ") != std::string::npos) last = line;
  ASSERT_FALSE(last.empty());
  const long long seconds = std::atoll(last.c_str()) / 1000000;
  char want[64];
  std::snprintf(want, sizeof want, " / %lld:%02lld   Ctrl+C quits", seconds / 60, seconds % 60);

  const fs::path elsewhere = dir_ / "elsewhere", data = dir_ / "data";
  fs::create_directories(elsewhere);
  fs::create_directories(data / "neonlagoon");
  fs::copy_file(dir_ / "neonlago.dat", data / "neonlagoon/neonlago.dat");
  for (const bool inDataFolder : {false, true}) {
    SCOPED_TRACE(inDataFolder ? "the user's data folder" : "the current folder");
    PtyRun::Setup setup;
    setup.env.emplace_back("XDG_DATA_HOME", data.string());
    PtyRun run(inDataFolder ? elsewhere : dir_, kStill, false, setup);
    ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
    EXPECT_TRUE(run.WaitFor(want, 1, 30000)) << want;
    kill(run.pid(), SIGTERM);
    EXPECT_TRUE(run.WaitExit());
  }
}

TEST_F(TerminalPicturesTest, ResizingTheTerminalResizesThePicture) {
  PtyRun run(dir_, kStill, true);
  ASSERT_TRUE(run.WaitFor("Ctrl+C quits")) << run.output();
  run.Collect(500);
  VtScreen screen(80, 25);
  screen.Feed(run.output());
  const Box before = PictureBox(screen);
  EXPECT_EQ(before.cols, host::FitPicture(80, 25, 0, 0).cols);
  EXPECT_EQ(before.rows, host::FitPicture(80, 25, 0, 0).rows);

  // Taken before the resize so that the slice below holds all that is sent because of it, and the
  // old picture is not counted again.
  const std::size_t at = run.output().size();
  run.Resize(132, 40);
  run.Collect(1000);
  // A still is not sent again unless the size changes: the whole picture comes at the new size.
  screen.Resize(132, 40);
  screen.Feed(run.output().substr(at));
  const Box after = PictureBox(screen);
  const host::PictureLayout want = host::FitPicture(132, 40, 0, 0);
  EXPECT_EQ(after.cols, want.cols);
  EXPECT_EQ(after.rows, want.rows);
  EXPECT_EQ(after.col, want.col);
  EXPECT_NE(screen.RowText(39).find("Ctrl+C quits"), std::string::npos) << "status line on the new last row";

  // Too small for a picture: only the status line.
  const std::size_t at2 = run.output().size();
  run.Resize(30, 2);
  run.Collect(500);
  // A fresh screen shows just what was sent after this resize. With two rows PictureBox looks at
  // row 0 alone, and zero columns mean it stayed empty.
  VtScreen tiny(30, 2);
  tiny.Feed(run.output().substr(at2));
  EXPECT_EQ(PictureBox(tiny).cols, 0);
  kill(run.pid(), SIGTERM);
  EXPECT_TRUE(run.WaitExit());
}

TEST_F(TerminalPicturesTest, OutputToAPipeIsPlainText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PtyRun::Setup setup;
  setup.stdoutFd = fds[1];
  // The keys are typed on the terminal; standard output is the pipe.
  PtyRun run(dir_, {"--machine", "instant", "--terminal"}, true, setup);
  // The parent's copy of the write end has to go once the program has its own; while it is open,
  // the reader below would never see the end of the pipe.
  close(fds[1]);
  // Waits up to 5 s for the program to turn off line mode, since a key typed earlier would be held
  // until Enter. The questions go to the pipe and not to run's output, so WaitFor can't be used
  // here.
  for (int i = 0; i < 500 && (run.Now().c_lflag & ICANON); ++i) usleep(10 * 1000);
  run.Type("1");
  usleep(200 * 1000);
  run.Type("1");
  std::string piped;
  // The pipe has to be drained while the program runs: its buffer is limited, and a full one would
  // block the program's writes and keep it from ending.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      piped.append(buf, static_cast<std::size_t>(n));
    }
  });
  const bool ended = run.WaitExit(60000);
  // The join comes before the assertion on ended, because leaving the test with a joinable thread
  // would terminate the whole test process.
  reader.join();
  close(fds[0]);
  ASSERT_TRUE(ended);
  EXPECT_NE(piped.find("Choose:"), std::string::npos) << piped;
  EXPECT_NE(piped.find("\u2500"), std::string::npos) << "the exit box";
  EXPECT_EQ(piped.find('\x1b'), std::string::npos) << "escape sequences in the pipe";
  EXPECT_EQ(run.output().find("\x1b[?1049h"), std::string::npos) << "pictures on the terminal";
}

TEST(TerminalView, LayoutKeepsFourToThreeAboveTheStatusLine) {
  struct Case {
    int cols, rows, cellW, cellH;
    host::PictureLayout want;
  };
  // A cell size of 0 x 0 means cells twice as high as wide, so 8 x 16 gives the same layout. One
  // row is kept for the status line. In 80 x 60 the width is the limit: 80 * 3/4 / 2 = 30 rows,
  // starting at (59 - 30) / 2 = 14, rounded down. Square 10 x 10 cells need 30 * 4/3 = 40 columns.
  for (const Case& c : {
           Case{80, 25, 0, 0, {8, 0, 64, 24}},       // cells twice as high as wide
           Case{200, 60, 0, 0, {21, 0, 157, 59}},
           Case{80, 60, 0, 0, {0, 14, 80, 30}},     // narrow: full width, centred in height
           Case{80, 25, 8, 16, {8, 0, 64, 24}},
           Case{100, 31, 9, 18, {10, 0, 80, 30}},
           Case{100, 31, 10, 10, {30, 0, 40, 30}},  // square cells
           Case{3, 25, 0, 0, {}},                   // too small
           Case{80, 2, 0, 0, {}},
       }) {
    const host::PictureLayout got = host::FitPicture(c.cols, c.rows, c.cellW, c.cellH);
    EXPECT_EQ(got, c.want) << c.cols << "x" << c.rows << ": " << got.col << "," << got.row << " " << got.cols << "x"
                           << got.rows;
  }
}

TEST(TerminalView, SixelPicturesInWholeBlocksWhereTheyFillNearlyAsMuch) {
  struct Case {
    int cols, rows, cellW, cellH, rasterW, rasterH, lines;
    host::PixelSize want;
  };
  for (const Case& c : {
           // Mode 13h's 200 rows: 3 pixel rows each where that fills four fifths of the
           // height (xterm's 1000 pixels at 200x60 cells), else as large as the cells allow.
           Case{166, 57, 6, 13, 320, 400, 2, {800, 600}},
           Case{113, 39, 6, 13, 320, 400, 2, {676, 507}},
           Case{125, 58, 8, 13, 320, 400, 2, {800, 600}},    // 600 of 750: four fifths
           Case{101, 38, 10, 20, 320, 400, 2, {1010, 758}},  // 600 of 758: less
           Case{99, 37, 10, 20, 320, 400, 2, {800, 600}},
           Case{120, 63, 14, 20, 320, 400, 2, {1600, 1200}},  // 6 rows each: one row a band
           Case{133, 46, 10, 20, 320, 400, 2, {1227, 920}},
           // VESA: the raster itself, or a whole multiple, where it fills nine tenths.
           Case{64, 24, 10, 20, 640, 480, 1, {640, 480}},
           Case{166, 57, 6, 13, 640, 480, 1, {988, 741}},
           Case{130, 49, 10, 20, 640, 480, 1, {1280, 960}},
       }) {
    const host::PixelSize got = host::SixelPictureSize(c.cols, c.rows, c.cellW, c.cellH, c.rasterW, c.rasterH, c.lines);
    EXPECT_EQ(got, c.want) << c.cols << "x" << c.rows << " cells of " << c.cellW << "x" << c.cellH << ", raster "
                           << c.rasterW << "x" << c.rasterH << ": " << got.width << "x" << got.height;
  }
}

TEST(TerminalView, StatusLineSaysWhatTheKeysDoNow) {
  host::TerminalStatus s;
  s.scene = "S1";
  // This is 65.5 seconds; the half is dropped, not rounded up, and the text reads 1:05.
  s.time = 65 * pc::kPicosPerSecond + pc::kPicosPerSecond / 2;
  s.length = 321 * pc::kPicosPerSecond;
  s.escEnds = true;
  EXPECT_EQ(host::StatusText(s, 200), "S1  1:05 / 5:21   Esc ends the show   Ctrl+C quits");
  s.escEnds = false;
  s.length = 0;
  s.scene = "S9";
  EXPECT_EQ(host::StatusText(s, 200), "S9  1:05   Ctrl+C quits");
  // The second argument is the width in columns, and longer text is simply cut there, even inside
  // the time.
  EXPECT_EQ(host::StatusText(s, 6), "S9  1:");
}

// Each name must survive parsing and naming again unchanged. The near miss "sixel" shows that a
// name has to match in full.
TEST(TerminalView, GraphicsNames) {
  for (const char* n : {"auto", "kitty", "iterm", "sixels", "symbols", "none"}) {
    host::TerminalGraphics g;
    ASSERT_TRUE(host::ParseTerminalGraphics(n, &g)) << n;
    EXPECT_STREQ(host::TerminalGraphicsName(g), n);
  }
  host::TerminalGraphics g;
  EXPECT_FALSE(host::ParseTerminalGraphics("sixel", &g));
  EXPECT_FALSE(host::ParseTerminalGraphics("", &g));
}

}  // namespace

/*
 * Tests the video recorder and its area scaler from the outside, and holds a benchmark that is off
 * by default. Synthetic shows are built as runs of frames with computed times and known pixels,
 * recorded through Open, AddChapter, AddFrame and Finish, and then read back with ffprobe and
 * ffmpeg for comparison with what went in. The scaler is checked against a slow reference in
 * doubles, and its output then serves as the expected picture for decoded recordings. Tests that
 * need an external tool or the right to mount a filesystem skip themselves where it is missing.
 * Files live in a temporary directory per test, which the fixture removes.
 */
#include "host/desktop/recording/recorder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop/recording/area_scaler.h"

namespace host {
namespace {

using pc::DisplayMode;
using pc::Picos;

// ----------------------------------------------------------------------------------------------
// Synthetic frames

int RasterWidth(DisplayMode m) {
  return m == DisplayMode::Text ? 720 : m == DisplayMode::Vesa101 ? 640 : 320;
}
// The 320-wide modes count 400 lines here, not 200, because their rows are already doubled in the
// frame the recorder receives.
int RasterHeight(DisplayMode m) { return m == DisplayMode::Vesa101 ? 480 : 400; }

// Exact frame lengths as rationals of a second: 800x449 dots of 25.175 MHz, 800x525 for VESA.
struct Rate {
  // Kept as a fraction because neither length is a whole number of picoseconds. Text: 359200 /
  // 25175000 s is about 14.268 ms (70.086 Hz); VESA: 420000 / 25175000 s is about 16.683 ms (59.94
  // Hz).
  std::uint64_t num, den;
};
Rate FrameLength(DisplayMode m) {
  return m == DisplayMode::Vesa101 ? Rate{420000, 25175000} : Rate{359200, 25175000};
}
// k frames of a mode in picoseconds, rounded as a picosecond clock would show them.
Picos FramesPicos(DisplayMode m, std::uint64_t k) {
  // Multiplies before it divides, so the result is rounded once, however large k is; adding up k
  // rounded frame lengths would let the error grow with k. One text frame comes to 14,268,123,138
  // ps.
  const Rate r = FrameLength(m);
  // 64 bits are too few for the product: 359200 times 10^12 is about 3.6e17, so 52 text frames
  // would already overflow. __extension__ keeps pedantic builds quiet about the non-standard type.
  __extension__ typedef unsigned __int128 Wide;
  const Wide ps = static_cast<Wide>(k) * r.num * pc::kPicosPerSecond;
  // Adding half the divisor first rounds to the nearest picosecond instead of down.
  return static_cast<Picos>((ps + r.den / 2) / r.den);
}

// Noise hardly compresses and shows up a single wrong bit; Blocks has large flat areas whose
// centres survive lossy coding, so it suits checks on the H.264 file.
enum class Fill { Noise, Blocks };

// Noise draws from the caller's generator, so successive frames get different pictures and a fixed
// seed gives the same show again. Blocks leaves the generator alone and depends only on the mode
// and the number.
pc::Frame MakeFrame(DisplayMode mode, std::uint64_t number, Picos time, Fill fill,
                    std::mt19937& rng) {
  pc::Frame f;
  f.mode = mode;
  f.number = number;
  f.time = time;
  // This is the length of one frame rounded by itself, so time + duration may differ by a
  // picosecond from the next frame's time, which MakeShow rounds from the start of the run.
  f.duration = FramesPicos(mode, 1);
  f.width = RasterWidth(mode);
  f.height = RasterHeight(mode);
  f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
  if (fill == Fill::Noise) {
    for (auto& b : f.rgb) b = static_cast<std::uint8_t>(rng());
    if (mode != DisplayMode::Text && mode != DisplayMode::Vesa101) {
      // 320x200 shown on 400 lines: every row twice.
      const std::size_t row = static_cast<std::size_t>(f.width) * 3;
      // Overwrites each odd row with the even row above it, after the noise is in place: row 1
      // becomes row 0, row 3 becomes row 2.
      for (int y = 1; y < f.height; y += 2)
        std::copy_n(f.rgb.begin() + static_cast<std::ptrdiff_t>((y - 1) * row), row,
                    f.rgb.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
  } else {
    // Four quadrants of flat colour, changing with the frame number.
    const std::uint8_t q[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200},
                                  {static_cast<std::uint8_t>(number * 9), 128, 240}};
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        // Quadrant index: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Only quadrant 3
        // changes with the frame number. Its red is number * 9 modulo 256, and as 9 is odd the
        // value repeats only after 256 frames.
        const int k = (y >= f.height / 2) * 2 + (x >= f.width / 2);
        std::copy_n(q[k], 3, f.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * f.width + x) * 3);
      }
  }
  return f;
}

// A run of frames of one mode, after a pause (a mode change) and maybe with a chapter mark.
struct Segment {
  DisplayMode mode;
  int frames;
  // Picoseconds between the end of the previous run and this run's first frame; 0 makes the runs
  // follow on directly.
  Picos pauseBefore;
  const char* chapter;  // marked just before the run's first frame, or nullptr
};

struct Show {
  std::vector<pc::Frame> frames;
  std::vector<std::size_t> runStarts;  // index of each run's first frame
  std::vector<std::pair<std::string, Picos>> chapters;
};

// Lays the runs end to end on one virtual clock, with frame numbers that go on counting across
// runs. The same segments, fill and seed give an identical show, which the reproducibility test
// relies on.
Show MakeShow(const std::vector<Segment>& segments, Fill fill, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Show show;
  Picos t = 3'000'000'000'017ULL;  // some time after power-on, not on any grid
  std::uint64_t number = 200;
  for (const Segment& s : segments) {
    t += s.pauseBefore;
    // The mark lies 5 ms before the run's first frame. For the first run that is before the
    // recording begins, so its chapter is expected at 0; after a pause shorter than 5 ms it falls
    // inside the previous run's last frame.
    if (s.chapter) show.chapters.emplace_back(s.chapter, t - 5'000'000'000ULL);
    show.runStarts.push_back(show.frames.size());
    // Frame times are counted from the start of the run, not from the frame before, so rounding
    // does not build up along a run.
    for (int k = 0; k < s.frames; ++k)
      show.frames.push_back(
          MakeFrame(s.mode, number++, t + FramesPicos(s.mode, static_cast<std::uint64_t>(k)), fill, rng));
    t += FramesPicos(s.mode, static_cast<std::uint64_t>(s.frames));
  }
  return show;
}

// ----------------------------------------------------------------------------------------------
// External checkers

std::string Capture(const std::string& command) {
  // Returns the command's standard output. The exit status is dropped and a failed popen gives an
  // empty string, so callers notice a failed tool by missing or short output. Standard error is
  // included only if the command redirects it itself.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool HaveTool(const char* name) {
  // "command -v" is part of the shell, which std::system starts; its status is 0 only if the name
  // can be run.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Empty fields in the middle are kept, so positions stay right: "a,,b" gives three fields. An
// empty field after a last separator is lost: "a," gives one.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(s);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

// With -count_frames ffprobe decodes the whole stream, so nb_read_frames is a count of frames that
// really decode, not a number taken from the header. If the probe fails, the map is empty and a
// lookup gives "", which fails the caller's comparison.
std::map<std::string, std::string> StreamInfo(const std::string& file) {
  std::map<std::string, std::string> info;
  for (const std::string& line :
       Lines(Capture("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                 "stream=codec_name,width,height,pix_fmt,time_base,nb_read_frames -of "
                 "default=nw=1 '" + file + "'"))) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

std::vector<std::int64_t> PacketPts(const std::string& file) {
  std::vector<std::int64_t> pts;
  for (const std::string& line : Lines(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                           "packet=pts -of csv=p=0 '" + file + "'")))
    pts.push_back(std::stoll(line));
  // Packets come in decoding order, which differs from display order when a stream has B-frames.
  // Sorted, entry i belongs to frame i of the show.
  std::sort(pts.begin(), pts.end());
  return pts;
}

struct ProbedChapter {
  double start, end;  // seconds
  std::string title;
};
std::vector<ProbedChapter> Chapters(const std::string& file) {
  std::vector<ProbedChapter> out;
  for (const std::string& line :
       Lines(Capture("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title "
                 "-of csv=p=0 '" + file + "'"))) {
    const auto f = Split(line, ',');
    // The title is the third field alone, so a title with a comma in it would be cut; the shows
    // here use plain ones such as "S1".
    if (f.size() >= 3) out.push_back({std::stod(f[0]), std::stod(f[1]), f[2]});
  }
  return out;
}

// ----------------------------------------------------------------------------------------------
// A reference for the scaler: the same area coverage in doubles.

std::vector<double> CoverageWeights(int src, int dst, int i, int* first) {
  // Output pixel i covers the source from lo to hi. For 320 to 1440, pixel 4 covers 0.889 to
  // 1.111: first is 0 and the weights are 0.5 and 0.5. For 720 to 1440, pixel 3 covers 1.5 to 2,
  // which lies inside source pixel 1, so there is one weight of 1.
  const double lo = static_cast<double>(i) * src / dst, hi = static_cast<double>(i + 1) * src / dst;
  *first = static_cast<int>(std::floor(lo));
  std::vector<double> w;
  // A source pixel that merely touches hi adds no coverage and is left out, so the number of
  // weights tells whether a source edge runs through the output pixel. Dividing by hi - lo makes
  // the weights add up to 1.
  for (int j = *first; j < src && j < hi; ++j)
    w.push_back((std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j))) / (hi - lo));
  return w;
}

// Weighs rows and columns independently and multiplies the two, which gives the covered area. The
// result stays in R, G, B order and unrounded, so a comparison sees the scaler's own rounding and
// not a second one.
std::vector<double> ReferenceScale(const pc::Frame& f, int dw, int dh) {
  std::vector<double> out(static_cast<std::size_t>(dw) * dh * 3);
  for (int y = 0; y < dh; ++y) {
    int fy;
    const auto wy = CoverageWeights(f.height, dh, y, &fy);
    for (int x = 0; x < dw; ++x) {
      int fx;
      const auto wx = CoverageWeights(f.width, dw, x, &fx);
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (std::size_t j = 0; j < wy.size(); ++j)
          for (std::size_t i = 0; i < wx.size(); ++i)
            s += wy[j] * wx[i] *
                 f.rgb[(static_cast<std::size_t>(fy + static_cast<int>(j)) * f.width + fx +
                        static_cast<int>(i)) * 3 + static_cast<std::size_t>(c)];
        out[(static_cast<std::size_t>(y) * dw + x) * 3 + static_cast<std::size_t>(c)] = s;
      }
    }
  }
  return out;
}

// The recorder's picture of a frame, as bytes B, G, R, 0.
std::vector<std::uint8_t> Scaled(const pc::Frame& f, int dw, int dh) {
  AreaScaler s(f.width, f.height, dw, dh);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
  // The rows are packed without slack, the same layout as ffmpeg's raw bgr0 output, so decoded
  // frames can be compared byte for byte.
  s.Scale(f.rgb.data(), out.data(), static_cast<std::ptrdiff_t>(dw) * 4);
  return out;
}

TEST(AreaScaler, AxisWeightsAreTheCoveredFractions) {
  struct Case {
    int src, dst;
  };
  // Every axis of the three rasters into both recording sizes, and a shrink.
  const Case cases[] = {{720, 1440}, {320, 1440}, {640, 1440}, {400, 1080}, {480, 1080},
                        {720, 2880}, {320, 2880}, {640, 2880}, {400, 2160}, {480, 2160},
                        {720, 640}};
  for (const Case& c : cases) {
    const auto taps = AreaScaler::AxisTaps(c.src, c.dst);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.dst));
    const bool integer = c.dst % c.src == 0;
    // Crisp: only an output pixel that a raster pixel edge runs through is a mix, so there are
    // as many mixes as edges that miss the output grid.
    int straddled = 0, mixed = 0;
    // Source edge j lies at j * dst / src on the output grid and misses it when that is not whole.
    // For 320 to 1440 an edge falls every 4.5 pixels, so the 160 odd edges miss; for 400 to 1080
    // it is every 2.7, and 360 of the 399 edges miss.
    for (int j = 1; j < c.src; ++j) straddled += (static_cast<std::int64_t>(j) * c.dst) % c.src != 0;
    for (const auto& t : taps) mixed += t.weights.size() > 1;
    // When enlarging, an output pixel is no wider than a source pixel, so at most one edge can run
    // through it and the two counts must agree. A shrink gives no such promise, as one output
    // pixel may then hold several edges.
    if (c.dst >= c.src) {
      EXPECT_EQ(mixed, straddled) << c.src << "->" << c.dst;
    }
    for (int i = 0; i < c.dst; ++i) {
      const auto& t = taps[static_cast<std::size_t>(i)];
      int first;
      const auto exact = CoverageWeights(c.src, c.dst, i, &first);
      ASSERT_EQ(t.first, first) << c.src << "->" << c.dst << " pixel " << i;
      ASSERT_EQ(t.weights.size(), exact.size()) << c.src << "->" << c.dst << " pixel " << i;
      int sum = 0;
      for (std::size_t k = 0; k < exact.size(); ++k) {
        sum += t.weights[k];
        // Fixed-point weights may be off by one unit each, since they are rounded.
        EXPECT_NEAR(t.weights[k], exact[k] * AreaScaler::kOne, 1.0) << c.src << "->" << c.dst;
      }
      // The sum has to be exact although the single weights are rounded: with a smaller sum a flat
      // area would come out darker than its source.
      EXPECT_EQ(sum, AreaScaler::kOne);
      if (integer) {
        EXPECT_EQ(t.weights.size(), 1u) << c.src << "->" << c.dst << " pixel " << i;
      }
      // Two source pixels at most, for the same reason that a pixel holds at most one edge.
      if (c.dst >= c.src) {
        EXPECT_LE(t.weights.size(), 2u);
      }
    }
  }
}

TEST(AreaScaler, EveryRasterFillsTheRecordingCrisply) {
  struct Case {
    DisplayMode mode;
    int dw, dh;
  };
  const Case cases[] = {{DisplayMode::Text, 1440, 1080},    {DisplayMode::Mode13h, 1440, 1080},
                        {DisplayMode::Vesa101, 1440, 1080}, {DisplayMode::Text, 2880, 2160},
                        {DisplayMode::Planar, 2880, 2160},  {DisplayMode::Vesa101, 2880, 2160}};
  std::mt19937 rng(7);
  // Noise makes neighbouring pixels differ, so a wrong source pixel or a wrong weight shows in the
  // values; a flat picture would hide both.
  for (const Case& c : cases) {
    const pc::Frame f = MakeFrame(c.mode, 0, 0, Fill::Noise, rng);
    const auto got = Scaled(f, c.dw, c.dh);
    const auto want = ReferenceScale(f, c.dw, c.dh);
    int worst = 0;
    std::size_t copies = 0;
    for (int y = 0; y < c.dh; ++y) {
      int fy;
      // One weight per axis means the output pixel lies inside a single source pixel. Then fy and
      // fx name that pixel, and the output has to be an exact copy of it.
      const bool rowInside = CoverageWeights(f.height, c.dh, y, &fy).size() == 1;
      for (int x = 0; x < c.dw; ++x) {
        int fx;
        const bool inside = rowInside && CoverageWeights(f.width, c.dw, x, &fx).size() == 1;
        const std::size_t o = (static_cast<std::size_t>(y) * c.dw + x) * 4;
        const std::size_t r = (static_cast<std::size_t>(y) * c.dw + x) * 3;
        for (int ch = 0; ch < 3; ++ch) {
          // Turns the channel order round: ch 0 (red) reads byte 2, ch 2 (blue) reads byte 0.
          const int v = got[o + 2 - static_cast<std::size_t>(ch)];  // stored blue first
          // Kept in hundredths of a level so that the worst case fits an int; the limit of 100
          // below is one full level.
          worst = std::max(worst, static_cast<int>(std::lround(std::abs(v - want[r + static_cast<std::size_t>(ch)]) * 100)));
          if (inside) {
            ASSERT_EQ(v, f.rgb[(static_cast<std::size_t>(fy) * f.width + fx) * 3 + static_cast<std::size_t>(ch)])
                << static_cast<int>(c.mode) << " at " << x << "," << y;
          }
        }
        ASSERT_EQ(got[o + 3], 0);
        copies += inside;
      }
    }
    // Within rounding of the exact coverage everywhere.
    EXPECT_LE(worst, 100) << c.dw << "x" << c.dh << " from " << f.width << "x" << f.height;
    // Makes sure that the exact-copy check above ran for some pixels.
    EXPECT_GT(copies, 0u);
  }
}

// ----------------------------------------------------------------------------------------------
// Recordings

class RecorderTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so the template must be an array and not a string
  // literal.
  void SetUp() override {
    char tmpl[] = "/tmp/nl_recorder_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Unmounting comes before the removal, because a mount point cannot be deleted while it is in
    // use. MNT_DETACH takes the mount out of the tree even if a file on it is still open.
    for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // A directory on its own small filesystem, or "" when mounting is not allowed here.
  std::string Mount(const char* name, unsigned long flags, const char* options) {
    const std::string m = dir_ + "/" + name;
    if (mkdir(m.c_str(), 0755) != 0) return {};
    if (mount("tmpfs", m.c_str(), "tmpfs", flags, options) != 0) return {};
    // Noted only once the mount has succeeded, so TearDown unmounts nothing else. After a failed
    // mount the plain directory stays behind and goes with dir_.
    mounts_.push_back(m);
    return m;
  }
  static bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
  // Takes a whole show through one recorder: chapters first, then the frames in order, then
  // Finish. It stops at the first failure with the message in error, and the recorder is destroyed
  // on return, so callers see the files in their final state.
  static bool Record(const std::string& path, int w, int h, const Show& show, std::string* error,
                     const RecorderTuning& tuning = {}) {
    auto rec = VideoRecorder::Open(path, w, h, error, tuning);
    if (!rec) return false;
    for (const auto& [title, start] : show.chapters) rec->AddChapter(title, start);
    for (const pc::Frame& f : show.frames)
      if (!rec->AddFrame(f, error)) return false;
    return rec->Finish(error);
  }

  std::string dir_;
  std::vector<std::string> mounts_;
};

// 28 frames in five runs, with four chapters. The pauses are not whole numbers of ticks or frame
// lengths, so the runs start at odd places on the time grid of either container.
const std::vector<Segment> kMixedShow = {
    {DisplayMode::Text, 6, 0, "S0"},
    {DisplayMode::Mode13h, 7, 41'000'000'003ULL, "S1"},
    {DisplayMode::Vesa101, 5, 70'123'456'789ULL, "S2"},
    {DisplayMode::Planar, 6, 9'999'999'999ULL, "S3"},
    {DisplayMode::Mode13h, 4, 0, nullptr},  // a mode change with no pause at all
};

// What ffprobe reads back must be what went in: frame count, size, the exact timestamps and
// lengths of every frame and the chapters.
TEST_F(RecorderTest, ShortRecordingsProbeAsRecorded) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const Show show = MakeShow(kMixedShow, Fill::Blocks);
  const Picos first = show.frames.front().time;
  const Picos end = show.frames.back().time + show.frames.back().duration;
  struct Case {
    const char* name;
    const char* codec;
    const char* pixfmt;
    std::int64_t ticksPerSecond;
  };
  // The extension picks the container and the codec. An MP4 tick is 25 dots of the 25.175 MHz
  // clock (25175000 / 1007000), which makes both frame lengths whole: 359200 / 25 = 14368 and
  // 420000 / 25 = 16800. Matroska is held to milliseconds.
  const Case cases[] = {{"show.mkv", "ffv1", "bgr0", 1000}, {"show.mp4", "h264", "yuv420p", 1007000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    std::string error;
    ASSERT_TRUE(Record(path, 1440, 1080, show, &error)) << error;
    EXPECT_FALSE(Exists(path + ".partial"));

    auto info = StreamInfo(path);
    EXPECT_EQ(info["codec_name"], c.codec);
    EXPECT_EQ(info["pix_fmt"], c.pixfmt);
    EXPECT_EQ(info["width"], "1440");
    EXPECT_EQ(info["height"], "1080");
    EXPECT_EQ(info["time_base"], "1/" + std::to_string(c.ticksPerSecond));
    EXPECT_EQ(info["nb_read_frames"], std::to_string(show.frames.size()));

    const auto pts = PacketPts(path);
    ASSERT_EQ(pts.size(), show.frames.size());
    const double tick = 1.0 / static_cast<double>(c.ticksPerSecond);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // Every frame at its own virtual time, to within half a tick: nothing drifts.
      const double exact = static_cast<double>(show.frames[i].time - first) * 1e-12;
      // The extra 1e-9 s covers the error of the double arithmetic, for times that fall right
      // between two ticks.
      EXPECT_NEAR(static_cast<double>(pts[i]) * tick, exact, tick / 2 + 1e-9) << "frame " << i;
    }
    if (c.ticksPerSecond == 1007000) {
      // In the MP4 every frame of a run lasts exactly its mode's length: 14368 or 16800 ticks.
      for (std::size_t i = 1; i < pts.size(); ++i) {
        // The step into a run's first frame contains the pause and the last frame of another mode,
        // so it is not one frame length.
        if (std::find(show.runStarts.begin(), show.runStarts.end(), i) != show.runStarts.end())
          continue;
        const std::int64_t length = show.frames[i].mode == DisplayMode::Vesa101 ? 16800 : 14368;
        // No tolerance is needed: a frame is a whole number of ticks, so rounding moves the frames
        // of a run by the same fraction and the differences stay exact.
        EXPECT_EQ(pts[i] - pts[i - 1], length) << "frame " << i;
      }
    } else {
      // Milliseconds: 14 or 15 for a 70 Hz frame, 16 or 17 for a 60 Hz one.
      for (std::size_t i = 1; i < pts.size(); ++i) {
        if (std::find(show.runStarts.begin(), show.runStarts.end(), i) != show.runStarts.end())
          continue;
        // Rounded times make the steps vary. 70 Hz frames at 0, 14.27, 28.54 and 42.80 ms are
        // stored as 0, 14, 29 and 43, which gives steps of 14, 15 and 14.
        const std::int64_t d = pts[i] - pts[i - 1];
        if (show.frames[i].mode == DisplayMode::Vesa101)
          EXPECT_TRUE(d == 16 || d == 17) << "frame " << i << ": " << d;
        else
          EXPECT_TRUE(d == 14 || d == 15) << "frame " << i << ": " << d;
      }
    }

    // Chapters S0..S3: the first from the start, each until the next, the last to the end.
    const auto chapters = Chapters(path);
    ASSERT_EQ(chapters.size(), show.chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      EXPECT_EQ(chapters[i].title, show.chapters[i].first);
      const double start =
          i == 0 ? 0.0 : static_cast<double>(show.chapters[i].second - first) * 1e-12;
      // The last chapter has no successor and ends with the last frame, its duration included.
      const double stop = i + 1 < chapters.size()
                              ? static_cast<double>(show.chapters[i + 1].second - first) * 1e-12
                              : static_cast<double>(end - first) * 1e-12;
      // ffprobe prints microseconds; MP4 chapters are kept in milliseconds.
      const double slack = c.ticksPerSecond == 1000 ? 2e-6 : 0.0006;
      EXPECT_NEAR(chapters[i].start, start, slack) << chapters[i].title;
      EXPECT_NEAR(chapters[i].end, stop, slack) << chapters[i].title;
    }
  }
}

// The master is lossless: decoded, every frame is the scaler's picture bit for bit. The delivery
// file keeps the colours (channel order, range, matrix) within the error of 4:2:0 and H.264.
// Pictures that hold and pictures shown again after others come back as themselves too.
TEST_F(RecorderTest, PicturesSurviveTheRoundTrip) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const int w = 640, h = 480;
  const std::vector<Segment> segments = {{DisplayMode::Text, 2, 0, nullptr},
                                         {DisplayMode::Mode13h, 2, 1000000000, nullptr},
                                         {DisplayMode::Vesa101, 2, 1000000000, nullptr},
                                         {DisplayMode::Mode13h, 8, 1000000000, nullptr}};
  for (Fill fill : {Fill::Noise, Fill::Blocks}) {
    Show show = MakeShow(segments, fill, 3);
    // The last run's pictures: A B B A C A B C.
    const std::size_t loop = show.runStarts.back();
    // Entry k names the frame whose pixels frame k gets. Copying in place works because the
    // sources 0, 1 and 4 map to themselves and so are not overwritten. Only rgb is replaced;
    // numbers and times keep rising.
    const std::size_t pictureOf[8] = {0, 1, 1, 0, 4, 0, 1, 4};
    for (std::size_t k = 0; k < 8; ++k) show.frames[loop + k].rgb = show.frames[loop + pictureOf[k]].rgb;
    const std::string ext = fill == Fill::Noise ? ".mkv" : ".mp4";
    const std::string path = dir_ + "/pictures" + ext;
    std::string error;
    ASSERT_TRUE(Record(path, w, h, show, &error)) << error;
    const std::string raw = dir_ + "/pictures.raw";
    // "-vsync passthrough" writes one picture per decoded frame. Without it ffmpeg could repeat or
    // drop frames to reach a constant rate, and the uneven times here would upset the count.
    Capture("ffmpeg -v error -y -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt bgr0 '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> decoded((std::istreambuf_iterator<char>(in)), {});
    const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 4;
    // Checked before the pixels are read: a failed ffmpeg run or a lost frame shows up here, and
    // the pointers below stay inside the buffer.
    ASSERT_EQ(decoded.size(), frameBytes * show.frames.size()) << ext;
    for (std::size_t i = 0; i < show.frames.size(); ++i) {
      const auto want = Scaled(show.frames[i], w, h);
      const std::uint8_t* got = decoded.data() + i * frameBytes;
      if (fill == Fill::Noise) {
        // Covers the fourth byte too, which must come back as 0.
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "frame " << i << " differs";
      } else {
        // The centre of each quadrant, away from the edges that 4:2:0 blurs.
        for (int qy : {h / 4, 3 * h / 4})
          for (int qx : {w / 4, 3 * w / 4})
            for (int ch = 0; ch < 3; ++ch) {
              const std::size_t o = (static_cast<std::size_t>(qy) * w + qx) * 4 + static_cast<std::size_t>(ch);
              EXPECT_NEAR(got[o], want[o], 4) << "frame " << i << " at " << qx << "," << qy;
            }
      }
    }
  }
}

// Coded in parts by several encoders at once, the delivery file is still one stream: every
// frame once, at its time, decoded in an order a player can follow (decoding times rising, none
// after its frame's time), a key frame where each part starts, each picture the one that went in
// (held pictures too, also at a part's end), and a seek into a later part finds its frame.
TEST_F(RecorderTest, DeliveryCodedInPartsIsOneStream) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  const int w = 320, h = 240;
  Show show = MakeShow({{DisplayMode::Mode13h, 80, 0, "S1"},
                        {DisplayMode::Vesa101, 60, 1'000'000'000ULL, "S2"},
                        {DisplayMode::Mode13h, 70, 0, nullptr}},
                       Fill::Blocks);
  // Pictures that hold: every picture of the Blocks fill differs from the one before (its last
  // quadrant's red is 9 times the frame's number) except in these stretches.
  std::vector<bool> held(show.frames.size(), false);
  // Half-open ranges: frames 20 to 39 repeat frame 19, 95 to 100 repeat 94, and 150 to 184 repeat
  // 149.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{20, 40}, {95, 101}, {150, 185}})
    for (std::size_t i = from; i < to; ++i) {
      show.frames[i].rgb = show.frames[from - 1].rgb;
      held[i] = true;
    }
  const RecorderTuning inParts{.h264Encoders = 3, .partFrames = 30};
  // Where parts start: at a picture that changed, once a part has 30 frames.
  std::vector<std::size_t> partStarts = {0};
  // Frame 30 would be the first candidate but is held until 39, so the second part starts at 40.
  // The full list is 0, 40, 70, 101, 131 and 185: two starts come at once after 30 frames and
  // three are put off by held pictures.
  for (std::size_t i = 1; i < show.frames.size(); ++i)
    if (!held[i] && i - partStarts.back() >= 30) partStarts.push_back(i);
  // The seek below uses partStarts[3], so the list must reach that far.
  ASSERT_GE(partStarts.size(), 5u);

  const std::string path = dir_ + "/parts.mp4";
  std::string error;
  ASSERT_TRUE(Record(path, w, h, show, &error, inParts)) << error;
  EXPECT_EQ(StreamInfo(path)["nb_read_frames"], std::to_string(show.frames.size()));

  // Packets in decoding order.
  struct Packet {
    std::int64_t pts, dts;
    bool key;
  };
  std::vector<Packet> packets;
  for (const std::string& line : Lines(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                               "packet=pts,dts,flags -of csv=p=0 '" + path + "'"))) {
    const auto f = Split(line, ',');
    ASSERT_EQ(f.size(), 3u) << line;
    packets.push_back({std::stoll(f[0]), std::stoll(f[1]), f[2].find('K') != std::string::npos});
  }
  ASSERT_EQ(packets.size(), show.frames.size());
  // Keyed by pts, the map puts the packets into display order, and two packets with the same time
  // would fall together. That is why its size is compared with the frame count further down.
  std::map<std::int64_t, bool> keyAt;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
    if (i > 0) {
      EXPECT_LT(packets[i - 1].dts, packets[i].dts) << "packet " << i;
    }
    keyAt[packets[i].pts] = packets[i].key;
  }
  const Picos first = show.frames.front().time;
  std::vector<std::int64_t> pts;
  for (const auto& [t, key] : keyAt) pts.push_back(t);
  ASSERT_EQ(pts.size(), show.frames.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double exact = static_cast<double>(show.frames[i].time - first) * 1e-12;
    EXPECT_NEAR(static_cast<double>(pts[i]) / 1007000.0, exact, 0.5 / 1007000.0 + 1e-9) << "frame " << i;
  }
  for (std::size_t start : partStarts) EXPECT_TRUE(keyAt[pts[start]]) << "part at frame " << start;

  // Decoded, every frame is its own picture: the frame's red in the last quadrant's centre.
  const auto redOf = [&](std::size_t i) {
    // Byte 2 of pixel (240, 180), the centre of the bottom right quadrant, the one whose colour
    // tells frames apart.
    const auto want = Scaled(show.frames[i], w, h);
    return want[(static_cast<std::size_t>(3 * h / 4) * w + 3 * w / 4) * 4 + 2];
  };
  const auto redAt = [&](const std::vector<std::uint8_t>& raw, std::size_t i) {
    return raw[i * w * h * 4 + (static_cast<std::size_t>(3 * h / 4) * w + 3 * w / 4) * 4 + 2];
  };
  // (The null muxer's own complaints about its frame rate's ticks are not the file's.)
  EXPECT_EQ(Capture("ffmpeg -v error -i '" + path + "' -f null - 2>&1 | grep -v 'to muxer'"), "");
  // The options go in front of -i, so a -ss acts as a seek in the input and not as a cut of the
  // decoded output.
  const auto decode = [&](const std::string& options, const std::string& raw) {
    Capture("ffmpeg -v error -y " + options + " -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt bgr0 '" +
            raw + "' 2>/dev/null");
    std::ifstream in(raw, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<std::uint8_t> all = decode("", dir_ + "/parts.raw");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(w) * h * 4 * show.frames.size());
  // Changed pictures in a row differ by 9 in this red, or by 247 where the byte wraps, so with a
  // tolerance of 3 a neighbour's picture cannot pass for the right one.
  for (std::size_t i = 0; i < show.frames.size(); ++i)
    EXPECT_NEAR(redAt(all, i), redOf(i), 3) << "frame " << i;

  // A seek to the middle of the fourth part (a little before the frame's time): the frame.
  const std::size_t target = partStarts[3] + 7;
  char at[32];
  // One millisecond early, so that rounding the time to microseconds cannot land behind the frame.
  // The frame before it is over 16 ms away, so frame 108 is still the first one at or after the
  // seek point.
  std::snprintf(at, sizeof at, "%.6f", static_cast<double>(pts[target]) / 1007000.0 - 0.001);
  const std::vector<std::uint8_t> sought = decode(std::string("-ss ") + at, dir_ + "/sought.raw");
  ASSERT_GE(sought.size(), static_cast<std::size_t>(w) * h * 4);
  EXPECT_NEAR(redAt(sought, 0), redOf(target), 3);
}

// The master depends on nothing but the frames: two recordings of one show are the same bytes.
TEST_F(RecorderTest, MasterIsReproducible) {
  const Show show = MakeShow(kMixedShow, Fill::Noise, 11);
  const auto take = [&](int i, int w, int h) {
    const std::string path = dir_ + "/take" + std::to_string(i) + ".mkv";
    std::string error;
    EXPECT_TRUE(Record(path, w, h, show, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Our encoder at 640x480; at 8x6, whose slices are a pixel or two across, FFmpeg's own.
  const std::string a = take(0, 640, 480), b = take(1, 640, 480);
  // Without a minimum size, two empty files would count as equal.
  EXPECT_GT(a.size(), 100000u);
  // Compares with == inside EXPECT_TRUE, since EXPECT_EQ would print both binary strings when they
  // differ.
  EXPECT_TRUE(a == b) << "the two takes differ";
  const std::string c = take(2, 8, 6), d = take(3, 8, 6);
  // 8 * 6 * 28 / 4 = 336 bytes, a low bar that still rules out an empty recording.
  EXPECT_GT(c.size(), 8u * 6 * show.frames.size() / 4);
  EXPECT_TRUE(c == d) << "the two takes at 8x6 differ";
}

TEST_F(RecorderTest, WrongArgumentsAreRefused) {
  struct Case {
    std::string name;
    int w, h;
    const char* message;
  };
  // The sizes reach separate rules: 1440x1000 has even sides but the wrong shape, 0x0 would pass a
  // bare ratio and evenness check, and 8000x6000 is even and 4:3 but too large.
  const Case cases[] = {
      {"show.avi", 1440, 1080, "must end in .mkv"},
      {"show", 1440, 1080, "must end in .mkv"},
      {"show.mkv", 1441, 1081, "4:3 with even sides"},
      {"show.mkv", 1440, 1000, "4:3 with even sides"},
      {"show.mp4", 0, 0, "4:3 with even sides"},
      {"show.mp4", 4, 3, "4:3 with even sides"},  // 4:3 but odd
      {"show.mkv", 8000, 6000, "at most 7680x5760"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(VideoRecorder::Open(dir_ + "/" + c.name, c.w, c.h, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // Upper-case extensions are fine.
  std::string error;
  EXPECT_TRUE(VideoRecorder::Open(dir_ + "/SHOW.MKV", 640, 480, &error)) << error;
}

TEST_F(RecorderTest, UnwritablePlacesFailAtOnceAndLeaveNothing) {
  std::ofstream(dir_ + "/file") << "x";
  // A directory that bears the recording's own name.
  mkdir((dir_ + "/show.mkv").c_str(), 0755);
  struct Case {
    std::string path;
    const char* message;
  };
  std::vector<Case> cases = {
      {dir_ + "/missing/show.mkv", "No such file or directory"},
      {dir_ + "/file/show.mp4", "Not a directory"},
      {dir_ + "/show.mkv", "is a directory"},
  };
  if (access("/dev/full", F_OK) == 0) {
    // Never record onto a device: the finished file would replace it.
    symlink("/dev/full", (dir_ + "/full.mkv").c_str());
    cases.push_back({dir_ + "/full.mkv", "not a regular file"});
  }
  // A read-only mount refuses writes even to root, whom permission bits would not stop.
  const std::string ro = Mount("readonly", MS_RDONLY, "size=64k");
  if (!ro.empty()) cases.push_back({ro + "/show.mkv", "Read-only file system"});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(VideoRecorder::Open(c.path, 640, 480, &error)) << c.path;
    // The message has to quote the path the caller gave; with the closing quote in the search, the
    // name of the .partial file does not match.
    EXPECT_NE(error.find("'" + c.path + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_FALSE(Exists(c.path + ".partial")) << c.path;
  }
  if (ro.empty()) GTEST_SKIP() << "cannot mount a read-only tmpfs here; the other cases passed";
}

// A full disk fails cleanly: a clear error, no file left, neither complete nor partial.
TEST_F(RecorderTest, FullDiskFailsAndRemovesThePartialFile) {
  const std::string full = Mount("full", 0, "size=256k");
  if (full.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const Show show = MakeShow({{DisplayMode::Mode13h, 120, 0, "S1"}}, Fill::Noise, 5);
  struct Case {
    const char* name;
    RecorderTuning tuning;
  };
  // Three ways of writing: the master, the delivery file from a single encoder, and the delivery
  // file coded in parts by two.
  const Case cases[] = {{"show.mkv", {}}, {"show.mp4", {.h264Encoders = 1}}, {"parts.mp4", {.h264Encoders = 2, .partFrames = 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = full + "/" + c.name;
    std::string error;
    auto rec = VideoRecorder::Open(path, 640, 480, &error, c.tuning);
    ASSERT_TRUE(rec) << error;
    bool ok = true;
    std::size_t added = 0;
    for (; added < show.frames.size() && ok; ++added) ok = rec->AddFrame(show.frames[added], &error);
    // The error may come up in a late AddFrame or not until Finish, when buffered data is written,
    // so either one counts as the expected failure.
    if (ok) ok = rec->Finish(&error);
    ASSERT_FALSE(ok) << "120 frames of noise fitted into 256 KB";
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".partial"));
    // Once failed, it stays failed with the same message.
    std::string again;
    EXPECT_FALSE(rec->AddFrame(show.frames.front(), &again));
    EXPECT_EQ(again, error);
    // Finish after a failure must report the first error too, and not complete a truncated file.
    EXPECT_FALSE(rec->Finish(&again));
    EXPECT_EQ(again, error);
  }
}

TEST_F(RecorderTest, UnfinishedOrBrokenRecordingsLeaveNoFile) {
  const Show show = MakeShow({{DisplayMode::Text, 3, 0, nullptr}}, Fill::Blocks);
  const std::string path = dir_ + "/show.mkv";
  std::string error;

  // Dropped before Finish: the partial file goes, an older recording at the name stays.
  std::ofstream(path) << "older recording";
  {
    // The block ends the recorder's life without Finish, so the check after it sees what the
    // destructor left.
    auto rec = VideoRecorder::Open(path, 640, 480, &error);
    ASSERT_TRUE(rec) << error;
    ASSERT_TRUE(rec->AddFrame(show.frames[0], &error)) << error;
    EXPECT_TRUE(Exists(path + ".partial"));
  }
  EXPECT_FALSE(Exists(path + ".partial"));
  std::ifstream in(path);
  std::string older;
  std::getline(in, older);
  EXPECT_EQ(older, "older recording");
  // Cleared so that the checks below that no file exists at this path are not met by the old
  // recording.
  std::remove(path.c_str());

  // Broken input ends the recording with a clear error.
  struct Case {
    const char* what;
    std::vector<pc::Frame> frames;
    const char* message;
  };
  pc::Frame shortFrame = show.frames[1];
  // 100 bytes instead of the 720 * 400 * 3 = 864,000 that the frame's own width and height call
  // for.
  shortFrame.rgb.resize(100);
  // Carries frame 0's time, so after frame 1 the clock goes backwards.
  pc::Frame early = show.frames[0];
  early.number = 9;
  const Case cases[] = {
      {"no frames", {}, "no frame was recorded"},
      {"short pixels", {show.frames[0], shortFrame}, "bytes for a 720x400 raster"},
      {"time going back", {show.frames[0], show.frames[1], early}, "does not come after frame"},
  };
  for (const Case& c : cases) {
    auto rec = VideoRecorder::Open(path, 640, 480, &error);
    ASSERT_TRUE(rec) << error;
    bool ok = true;
    for (const pc::Frame& f : c.frames)
      if (ok) ok = rec->AddFrame(f, &error);
    if (ok) ok = rec->Finish(&error);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(Exists(path)) << c.what;
    EXPECT_FALSE(Exists(path + ".partial")) << c.what;
  }

  // A finished recording takes no more frames.
  auto rec = VideoRecorder::Open(path, 640, 480, &error);
  ASSERT_TRUE(rec) << error;
  ASSERT_TRUE(rec->AddFrame(show.frames[0], &error)) << error;
  ASSERT_TRUE(rec->Finish(&error)) << error;
  EXPECT_FALSE(rec->AddFrame(show.frames[1], &error));
  EXPECT_NE(error.find("already finished"), std::string::npos) << error;
  // The refused frame must not harm the recording that is already complete.
  EXPECT_TRUE(Exists(path));
}

// ----------------------------------------------------------------------------------------------
// Benchmark (not a test): encoding speed and file sizes on show-like synthetic content.
//   host_tests --gtest_also_run_disabled_tests --gtest_filter='RecorderBenchmark.*'
// NL_BENCH_SECONDS (virtual seconds per scene, default 4), NL_BENCH_RUNS (default 3),
// NL_BENCH_SIZES (default "1440"; "1440,2880" adds 2880x2160).

namespace bench {

// A 256-colour picture through a palette, as mode 13h shows it: 320x200 on 400 lines.
struct Indexed {
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(320 * 200);
  std::uint8_t pal[256][3] = {};
  // Points outside the picture are dropped, so callers may draw lines and bars past the edges.
  void Plot(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < 320 && y >= 0 && y < 200) px[static_cast<std::size_t>(y) * 320 + x] = c;
  }
  // Bresenham's algorithm with both ends included. dy is negative, so one error term serves all
  // directions. From (0,0) to (4,2) it plots (0,0), (1,1), (2,1), (3,2) and (4,2).
  void Line(int x0, int y0, int x1, int y1, std::uint8_t c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int e = dx + dy;;) {
      Plot(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      // Both tests use the error from before the step; that is how x and y can move together for a
      // diagonal step.
      const int e2 = 2 * e;
      if (e2 >= dy) e += dy, x0 += sx;
      if (e2 <= dx) e += dx, y0 += sy;
    }
  }
  // Needs f->rgb already sized for 320x400 in 3 bytes per pixel, which Draw sees to. y / 2 shows
  // each of the 200 rows twice.
  void ToFrame(pc::Frame* f) const {
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 320; ++x)
        std::copy_n(pal[px[static_cast<std::size_t>(y / 2) * 320 + x]], 3,
                    f->rgb.begin() + (static_cast<std::ptrdiff_t>(y) * 320 + x) * 3);
  }
};

enum class Scene { Text, Plasma, Copper, Stars, Cube, Picture };
const char* SceneName(Scene s) {
  // Indexed by the enum's value, so the order must follow Scene.
  const char* names[] = {"text", "plasma", "copper bars", "starfield", "wireframe cube", "VESA picture"};
  return names[static_cast<int>(s)];
}

// Fills in everything but number and time, which the benchmark sets as it plays the frames. Text
// and Picture write the pixels directly and return; the other scenes draw into im, which is
// converted at the end.
void Draw(Scene scene, int k, pc::Frame* f) {
  const double pi = 3.14159265358979;
  f->mode = scene == Scene::Text ? DisplayMode::Text
            : scene == Scene::Picture ? DisplayMode::Vesa101 : DisplayMode::Mode13h;
  f->width = RasterWidth(f->mode);
  f->height = RasterHeight(f->mode);
  f->duration = FramesPicos(f->mode, 1);
  f->rgb.assign(static_cast<std::size_t>(f->width) * f->height * 3, 0);
  Indexed im;
  switch (scene) {
    case Scene::Text: {
      // 80x25 cells of 9x16 dots, light grey on blue; the cursor blinks.
      for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
          const unsigned ch = (row * 37u + col * 11u) % 96u;
          const bool blank = ch < 20 || (row > 12 && col > 60);
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 9; ++x) {
              // Multiplying spreads the character number over 32 bits, which serve as a made-up
              // glyph: a given character looks the same wherever it appears, as in real text.
              const unsigned bits = (ch * 2654435761u) >> ((y * 3 + x) % 27);
              // The ninth column and the top and bottom two lines stay empty, which leaves gaps
              // between characters.
              bool on = !blank && x < 8 && y >= 2 && y < 14 && (bits & 1);
              // The cursor is the bottom two lines of the first cell in the last row, on for 16
              // frames and off for 16.
              if (row == 24 && col == 0 && y >= 14 && (k / 16) % 2 == 0) on = true;
              const std::uint8_t c[3] = {static_cast<std::uint8_t>(on ? 170 : 0),
                                         static_cast<std::uint8_t>(on ? 170 : 0), 170};
              std::copy_n(c, 3, f->rgb.begin() + ((static_cast<std::ptrdiff_t>(row) * 16 + y) * 720 + col * 9 + x) * 3);
            }
        }
      return;
    }
    case Scene::Plasma:
      for (int i = 0; i < 256; ++i) {
        // The palette turns by two entries per frame while the indices move as well, so nearly the
        // whole picture changes from frame to frame.
        const double a = (i + k * 2) * 2 * pi / 256;
        im.pal[i][0] = static_cast<std::uint8_t>(127 + 127 * std::sin(a));
        im.pal[i][1] = static_cast<std::uint8_t>(127 + 127 * std::sin(a + 2.1));
        im.pal[i][2] = static_cast<std::uint8_t>(127 + 127 * std::sin(a + 4.2));
      }
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
          im.px[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint8_t>(
              128 + 40 * std::sin(x / 16.0 + k / 20.0) + 40 * std::sin(y / 11.0) +
              40 * std::sin((x + y + k) / 23.0));
      break;
    case Scene::Copper:
      // Starts at 1 so that entry 0 stays black for the background.
      for (int i = 1; i < 256; ++i) {
        im.pal[i][0] = static_cast<std::uint8_t>(i % 64 * 4);
        im.pal[i][1] = static_cast<std::uint8_t>(i / 64 * 60);
        im.pal[i][2] = static_cast<std::uint8_t>(255 - i % 64 * 4);
      }
      for (int bar = 0; bar < 6; ++bar) {
        // The centre stays between 20 and 180, so with 8 lines on either side a bar fits the 200
        // rows. The highest index is 5 * 40 + 16 + 24 = 240, still within a byte.
        const int centre = static_cast<int>(100 + 80 * std::sin(k / 25.0 + bar * 0.9));
        for (int d = -8; d <= 8; ++d)
          for (int x = 0; x < 320; ++x)
            im.Plot(x, centre + d, static_cast<std::uint8_t>(bar * 40 + 16 + (8 - std::abs(d)) * 3));
      }
      break;
    case Scene::Stars:
      for (int i = 1; i < 16; ++i) im.pal[i][0] = im.pal[i][1] = im.pal[i][2] = static_cast<std::uint8_t>(i * 17);
      for (int s = 0; s < 51; ++s) {
        const unsigned h = static_cast<unsigned>(s) * 2654435761u;
        // Speeds run from 1 to 4 pixels per frame and select the palette entries 3, 7, 11 and 15,
        // so faster stars are brighter. Positions wrap round at the right edge.
        const int speed = 1 + static_cast<int>(h % 4);
        im.Plot(static_cast<int>((h >> 8) % 320 + static_cast<unsigned>(k * speed)) % 320,
                static_cast<int>((h >> 16) % 200), static_cast<std::uint8_t>(speed * 4 - 1));
      }
      break;
    case Scene::Cube: {
      for (int i = 0; i < 64; ++i) {
        // The background's indices stay put and only the palette turns, so its blue ramp moves
        // without a change in the drawing. Entries from 64 up are white for the cube's lines.
        const int j = (i + k) % 64;
        im.pal[i][2] = static_cast<std::uint8_t>(j * 2);
      }
      for (int i = 64; i < 256; ++i) im.pal[i][0] = im.pal[i][1] = im.pal[i][2] = 255;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) im.px[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint8_t>((x + y) % 64);
      double v[8][2];
      const double a = k / 40.0, b = k / 57.0;
      for (int i = 0; i < 8; ++i) {
        // The three bits of a corner's number choose the signs of x, y and z.
        const double x = i & 1 ? 1 : -1, y = i & 2 ? 1 : -1, z = i & 4 ? 1 : -1;
        const double x1 = x * std::cos(a) - z * std::sin(a), z1 = x * std::sin(a) + z * std::cos(a);
        const double y1 = y * std::cos(b) - z1 * std::sin(b), z2 = y * std::sin(b) + z1 * std::cos(b);
        // Perspective division. A corner is at most about 1.73 from the centre, so z2 + 4 stays
        // above 2 and cannot reach zero.
        v[i][0] = 160 + 120 * x1 / (z2 + 4);
        v[i][1] = 100 + 120 * y1 / (z2 + 4);
      }
      // An edge joins two corners whose numbers differ in one bit. Starting only from the corner
      // where that bit is clear draws each of the 12 edges once.
      for (int i = 0; i < 8; ++i)
        for (int bit : {1, 2, 4})
          if (!(i & bit))
            im.Line(static_cast<int>(v[i][0]), static_cast<int>(v[i][1]), static_cast<int>(v[i | bit][0]),
                    static_cast<int>(v[i | bit][1]), 255);
      break;
    }
    case Scene::Picture:
      // A still photograph: smooth shapes with grain, held.
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          // Depends on the position and not on k, so the frames of this scene are identical and
          // show how fast a held picture is coded.
          const unsigned grain = (static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u) % 24;
          const std::uint8_t c[3] = {
              static_cast<std::uint8_t>(100 + 80 * std::sin(x / 70.0) + grain),
              static_cast<std::uint8_t>(90 + 60 * std::cos(y / 50.0) + grain),
              static_cast<std::uint8_t>(60 + 50 * std::sin((x + y) / 90.0) + grain)};
          std::copy_n(c, 3, f->rgb.begin() + (static_cast<std::ptrdiff_t>(y) * 640 + x) * 3);
        }
      return;
  }
  im.ToFrame(f);
}

// Takes a copy, as it sorts. It needs at least one value; for an even count it returns the upper
// of the two in the middle.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench

TEST(RecorderBenchmark, DISABLED_EncodingSpeedAndSize) {
  using Clock = std::chrono::steady_clock;
  const double seconds = std::getenv("NL_BENCH_SECONDS") ? std::atof(std::getenv("NL_BENCH_SECONDS")) : 4;
  const int runs = std::getenv("NL_BENCH_RUNS") ? std::atoi(std::getenv("NL_BENCH_RUNS")) : 3;
  std::vector<int> widths;
  for (const std::string& w : Split(std::getenv("NL_BENCH_SIZES") ? std::getenv("NL_BENCH_SIZES") : "1440", ','))
    widths.push_back(std::stoi(w));
  const bench::Scene scenes[] = {bench::Scene::Text, bench::Scene::Plasma, bench::Scene::Copper,
                                 bench::Scene::Stars, bench::Scene::Cube, bench::Scene::Picture};
  char tmpl[] = "/tmp/nl_recbench_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (int width : widths) {
    const int height = width * 3 / 4;
    for (const char* ext : {".mkv", ".mp4"}) {
      std::map<int, std::vector<double>> sceneFps;
      std::vector<double> fpsRuns, mbPerMinute;
      std::uint64_t frames = 0;
      double virtualSeconds = 0;
      for (int run = 0; run < runs; ++run) {
        const std::string path = dir + "/bench" + ext;
        std::string error;
        auto rec = VideoRecorder::Open(path, width, height, &error);
        ASSERT_TRUE(rec) << error;
        Clock::duration spent{};
        Picos t = 1'000'000'000'000ULL;
        frames = 0;
        for (bench::Scene scene : scenes) {
          // One second of distinct pictures, drawn beforehand and played in a loop.
          const int n = static_cast<int>(seconds * (scene == bench::Scene::Picture ? 59.94 : 70.086));
          std::vector<pc::Frame> cycle(static_cast<std::size_t>(std::min(n, 70)));
          // Drawing happens before the clock starts, so it does not count as encoding time.
          for (std::size_t k = 0; k < cycle.size(); ++k) bench::Draw(scene, static_cast<int>(k), &cycle[k]);
          const auto a = Clock::now();
          for (int k = 0; k < n; ++k) {
            // Not const, because the looped pictures get a new number and time whenever they are
            // played; a repeated time would be refused.
            pc::Frame& f = cycle[static_cast<std::size_t>(k) % cycle.size()];
            f.number = frames++;
            f.time = t;
            t += f.duration;
            ASSERT_TRUE(rec->AddFrame(f, &error)) << error;
          }
          const Clock::duration inScene = Clock::now() - a;
          spent += inScene;
          // Counts the AddFrame calls alone. Work left for Finish is missing here but is part of
          // the total for the run.
          sceneFps[static_cast<int>(scene)].push_back(n / std::chrono::duration<double>(inScene).count());
          t += 50'000'000'000ULL;  // the mode change between scenes
        }
        const auto a = Clock::now();
        ASSERT_TRUE(rec->Finish(&error)) << error;
        spent += Clock::now() - a;
        virtualSeconds = static_cast<double>(t - 1'000'000'000'000ULL) * 1e-12;
        struct stat st {};
        // The size is read after Finish, since until then the data is under the .partial name.
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        fpsRuns.push_back(static_cast<double>(frames) / std::chrono::duration<double>(spent).count());
        // Millions of bytes per minute of virtual time, so the figure does not depend on how fast
        // the machine encodes.
        mbPerMinute.push_back(static_cast<double>(st.st_size) / 1e6 * 60 / virtualSeconds);
      }
      std::printf("%s %dx%d: %llu frames, %.1f virtual s; median of %d runs: %.1f fps = %.2fx real time "
                  "(70.086 Hz), %.1f MB per minute\n",
                  ext, width, height, static_cast<unsigned long long>(frames), virtualSeconds, runs,
                  bench::Median(fpsRuns), bench::Median(fpsRuns) / 70.086, bench::Median(mbPerMinute));
      for (bench::Scene scene : scenes)
        std::printf("    %-15s %7.1f fps\n", bench::SceneName(scene), bench::Median(sceneFps[static_cast<int>(scene)]));
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace host

// The program as a child process with --record, --frame-hashes, --record-keys and --keys-file:
// short recordings probed with ffprobe (frames, their times, size, chapters), a replay of a key
// log, and recordings to places that cannot take them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop/tests/program_child.h"

namespace {

namespace fs = std::filesystem;

using host::testing::BuildDir;
using host::testing::ReadAll;
using Result = host::testing::ProgramResult;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool HaveFfprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

// neonlagoon, headless, in the build folder (where neonlago.dat is), stdin from /dev/null.
Result RunProgram(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--headless");
  return host::testing::RunToEnd(
      {.cwd = BuildDir(), .args = std::move(args), .out = dir / "stdout.txt", .err = dir / "stderr.txt"});
}

struct HashLine {
  std::uint64_t number;
  std::uint64_t time;  // ps
  std::string mode, line;
};

std::vector<HashLine> Hashes(const fs::path& p) {
  std::vector<HashLine> v;
  for (const std::string& l : Lines(ReadAll(p))) {
    std::istringstream f(l);
    HashLine h;
    f >> h.number >> h.time >> h.mode;
    h.line = l;
    v.push_back(h);
  }
  return v;
}

// Virtual time in ps of a trace's "scene Sn" line.
std::uint64_t SceneTime(const std::string& trace, const std::string& scene) {
  for (const std::string& l : Lines(trace)) {
    const auto sp = l.find(' ');
    if (l.substr(sp + 1) == "scene " + scene) return std::stoull(l.substr(0, sp)) * 1'000'000ULL;
  }
  return 0;
}

struct Chapter {
  double start, end;
  std::string title;
};
std::vector<Chapter> Chapters(const std::string& file) {
  std::vector<Chapter> out;
  for (const std::string& l : Lines(Capture("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title "
                                            "-of csv=p=0 '" + file + "'"))) {
    const auto f = Split(l, ',');
    if (f.size() >= 3) out.push_back({std::stod(f[0]), std::stod(f[1]), f[2]});
  }
  return out;
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(BuildDir() / "neonlagoon") || !fs::exists(BuildDir() / "neonlago.dat"))
      GTEST_SKIP() << "neonlagoon or neonlago.dat not built";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Name/mkv"
    dir_ = fs::temp_directory_path() / ("nl-record-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string In(const std::string& name) const { return (dir_ / name).string(); }
  // A folder on its own small filesystem, or "" when this process may not mount one.
  std::string Mount(const char* name, unsigned long flags, const char* options) {
    const std::string m = In(name);
    if (mkdir(m.c_str(), 0755) != 0) return {};
    if (mount("tmpfs", m.c_str(), "tmpfs", flags, options) != 0) return {};
    mounts_.push_back(m);
    return m;
  }
  fs::path dir_;
  std::vector<std::string> mounts_;
};

// The setup answered at 1 s, the title cards (S1) until Escape at 2.5 s, the exit screen.
const std::vector<std::string> kShortShow = {"--keys", "@1s 1 1 @2.5s <Esc>", "--time-of-day", "12:00:00"};

class RecordFormatTest : public RecordTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordFormatTest, ShortShowHasEveryFrameAtItsTimeWithSceneChapters) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  const std::string ext = GetParam();
  const std::string file = In("show" + ext);
  auto args = kShortShow;
  args.insert(args.end(), {"--record", file, "--frame-hashes", In("hashes.txt"), "--trace", In("trace.txt"),
                           "--trace-events", "scene"});
  const Result r = RunProgram(dir_, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(file + ".partial"));
  EXPECT_NE(r.err.find("done in"), std::string::npos) << "no final progress line: " << r.err;
  const std::vector<HashLine> frames = Hashes(In("hashes.txt"));
  ASSERT_GT(frames.size(), 200u);

  // The stream: codec, raster, pixel format, one packet (a whole frame) per displayed frame.
  std::string info = Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                             "stream=codec_name,width,height,pix_fmt,time_base,nb_read_packets -of default=nw=1 '" + file + "'");
  const bool master = ext == ".mkv";
  EXPECT_NE(info.find(master ? "codec_name=ffv1" : "codec_name=h264"), std::string::npos) << info;
  EXPECT_NE(info.find("width=1440\nheight=1080"), std::string::npos) << info;
  EXPECT_NE(info.find(master ? "pix_fmt=bgr0" : "pix_fmt=yuv420p"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_packets=" + std::to_string(frames.size())), std::string::npos) << info;

  // Every frame at its own virtual time from the first: Matroska keeps milliseconds, MP4 ticks of
  // 1/1007000 s, in which a 70 Hz frame of 25.175 MHz lasts exactly 14368.
  std::vector<long long> pts;
  for (const std::string& l : Lines(Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
                                            file + "'")))
    pts.push_back(std::stoll(l));
  std::sort(pts.begin(), pts.end());
  ASSERT_EQ(pts.size(), frames.size());
  const double perSecond = master ? 1000.0 : 1007000.0;
  int exact70 = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double want = static_cast<double>(frames[i].time - frames[0].time) / 1e12 * perSecond;
    ASSERT_LE(std::abs(static_cast<double>(pts[i]) - want), master ? 0.501 : 1.0) << "frame " << frames[i].number;
    if (i > 0 && frames[i].mode == "13h" && frames[i - 1].mode == "13h") {
      const long long d = pts[i] - pts[i - 1];
      if (master) EXPECT_TRUE(d == 14 || d == 15) << d;
      else EXPECT_EQ(d, 14368) << "frame " << frames[i].number;
      ++exact70;
    }
  }
  EXPECT_GT(exact70, 50);

  // Chapters: the setup, then the title cards from their marker to the end of the last frame.
  const std::string trace = ReadAll(In("trace.txt"));
  const double s1 = static_cast<double>(SceneTime(trace, "S1") - frames[0].time) / 1e12;
  const double end = static_cast<double>(frames.back().time - frames[0].time) / 1e12 + 0.0143;
  const std::vector<Chapter> ch = Chapters(file);
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0].title, "S0");
  EXPECT_EQ(ch[0].start, 0);
  EXPECT_EQ(ch[1].title, "S1");
  EXPECT_NEAR(ch[1].start, s1, 0.0015);
  EXPECT_NEAR(ch[0].end, ch[1].start, 0.0015);
  EXPECT_NEAR(ch[1].end, end, 0.002);
}

INSTANTIATE_TEST_SUITE_P(MasterAndDelivery, RecordFormatTest, ::testing::Values(".mkv", ".mp4"),
                         [](const auto& p) { return std::string(p.param + 1); });

// A recording that starts at a scene starts with its first frame and its chapter, and holds the
// frames of the whole run from there.
TEST_F(RecordTest, StartAtRecordsFromTheSceneOn) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  auto full = kShortShow;
  full.insert(full.end(), {"--frame-hashes", In("full.txt")});
  ASSERT_EQ(RunProgram(dir_, full).status, 0);
  auto from = kShortShow;
  from.insert(from.end(), {"--start-at", "S1", "--record", In("s1.mkv"), "--frame-hashes", In("s1.txt")});
  const Result r = RunProgram(dir_, from);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<HashLine> all = Hashes(In("full.txt")), part = Hashes(In("s1.txt"));
  ASSERT_GT(part.size(), 100u);
  ASSERT_LT(part.size(), all.size());
  for (std::size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i].line, all[all.size() - part.size() + i].line);
  EXPECT_NE(Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of "
                    "default=nw=1 '" + In("s1.mkv") + "'")
                .find("nb_read_packets=" + std::to_string(part.size())),
            std::string::npos);
  const std::vector<Chapter> ch = Chapters(In("s1.mkv"));
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].title, "S1");
  EXPECT_EQ(ch[0].start, 0);
}

// A run and the replay of the keys it logged show the same frames, bit for bit.
TEST_F(RecordTest, ReplayOfAKeyLogShowsTheSameFrames) {
  const Result a = RunProgram(dir_, {"--keys", "@0.4s 2 +250ms 1 @1.8s x +1ms y @2.6s <Esc>", "--record-keys",
                                     In("keys.txt"), "--frame-hashes", In("run.txt")});
  ASSERT_EQ(a.status, 0) << a.err;
  const Result b = RunProgram(dir_, {"--keys-file", In("keys.txt"), "--frame-hashes", In("replay.txt")});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);  // the console too
  const std::string run = ReadAll(In("run.txt"));
  EXPECT_GT(Lines(run).size(), 200u);
  EXPECT_TRUE(run == ReadAll(In("replay.txt")));
  const std::vector<std::string> log = Lines(ReadAll(In("keys.txt")));
  ASSERT_EQ(log.size(), 7u + 5u);
  EXPECT_EQ(log[0], "neonlagoon-keys 1");
  EXPECT_EQ(log.back(), "2600000000000 011B");

  // A broken log is refused in one line before the PC is switched on.
  std::ofstream(In("bad.txt")) << "neonlagoon-keys 1\ntime-of-day 12:00:00\n400000000000 03\n";
  const Result c = RunProgram(dir_, {"--keys-file", In("bad.txt")});
  EXPECT_EQ(c.status, 2);
  EXPECT_TRUE(c.out.empty()) << "the show ran";
  EXPECT_EQ(Lines(c.err).size(), 1u) << c.err;
  EXPECT_NE(c.err.find("line 3"), std::string::npos) << c.err;
}

// Nowhere to write: a clear error, exit status 2, and neither a recording nor a partial file.
TEST_F(RecordTest, AFullOrUnwritablePlaceFailsCleanly) {
  struct Case {
    std::string file;
    const char* message;
    bool beforeTheShow;  // refused before the PC is switched on
  };
  std::vector<Case> cases = {
      {In("missing/show.mkv"), "No such file or directory", true},
      {In("show.avi"), "must end in .mkv", true},
  };
  const std::string full = Mount("full", 0, "size=512k");
  if (!full.empty()) cases.push_back({full + "/show.mkv", "No space left on device", false});
  const std::string ro = Mount("readonly", MS_RDONLY, "size=64k");
  if (!ro.empty()) cases.push_back({ro + "/show.mp4", "Read-only file system", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto args = kShortShow;
    args.insert(args.end(), {"--record", c.file});
    const Result r = RunProgram(dir_, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_EQ(r.out.empty(), c.beforeTheShow) << r.out;
    EXPECT_FALSE(fs::exists(c.file));
    EXPECT_FALSE(fs::exists(c.file + ".partial"));
  }
  if (full.empty() || ro.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here; the other cases passed";
}

}  // namespace

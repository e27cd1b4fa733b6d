// The command line as a user meets it: exit codes and one-line errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "assets/regions.h"
#include "tools/assets/tests/fixture.h"

namespace {

// out holds stdout and stderr together; code is -1 when the command did not exit normally.
struct RunResult {
  int code;
  std::string out;
};

class Cli : public assettool::testing::TempDir {
 protected:
  void SetUp() override {
    // Goes first because it makes the directory that Path() points into.
    TempDir::SetUp();
    const char* build = std::getenv("NL_BUILD_DIR");
    tool_ = std::string(build ? build : ".") + "/neonlagoon-assets";
    // A skip raised in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << tool_ << " is not built";
  }
  RunResult Exec(const std::string& args) {
    // The line goes through a shell, which splits args into words and merges stderr into the pipe.
    const std::string cmd = tool_ + " " + args + " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output has been read to its end by now, so the tool cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  std::string tool_;
};

TEST_F(Cli, GenerateUnpackPackCheck) {
  const std::string dat = Path("a.dat"), dir = Path("un"), again = Path("b.dat");
  ASSERT_EQ(Exec("generate " + dat).code, 0);
  EXPECT_EQ(std::filesystem::file_size(dat), assets::kAssetFileSize);
  ASSERT_EQ(Exec("unpack " + dat + " " + dir).code, 0);
  ASSERT_EQ(Exec("pack " + dir + " " + again).code, 0);
  // cmp -s exits with 0 only for identical files, so unpack followed by pack must lose nothing.
  EXPECT_EQ(std::system(("cmp -s " + dat + " " + again).c_str()), 0);
  ASSERT_EQ(Exec("icon " + dat + " 48 " + Path("icon.png")).code, 0);
  EXPECT_GT(std::filesystem::file_size(Path("icon.png")), 100u);
  const RunResult check = Exec("check " + again);
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("cube backdrop"), std::string::npos);
}

TEST_F(Cli, ExitCodesAndMessages) {
  EXPECT_EQ(Exec("--help").code, 0);
  EXPECT_NE(Exec("--version").out.find("neonlagoon-assets"), std::string::npos);
  EXPECT_EQ(Exec("").code, 2);
  EXPECT_EQ(Exec("frobnicate").code, 2);
  EXPECT_EQ(Exec("pack " + Path("un") + " " + Path("x.dat") + " --shared=maybe").code, 2);
  // 8 is below kMinIconSize. a.dat does not exist yet, so code 2 rather than 1 also shows that the
  // size is refused before the file is opened.
  EXPECT_EQ(Exec("icon " + Path("a.dat") + " 8 " + Path("i.png")).code, 2);

  const RunResult missing = Exec("unpack " + Path("nothere.dat") + " " + Path("un"));
  EXPECT_EQ(missing.code, 1);
  // Comparing the whole output proves that the error is a single line with nothing around it.
  EXPECT_EQ(missing.out, "neonlagoon-assets: " + Path("nothere.dat") + ": cannot open: No such file or directory\n");

  // A file that fails a check: the banner drawn in an index the ring scroll owns.
  ASSERT_EQ(Exec("generate " + Path("a.dat")).code, 0);
  {
    // "r+b" changes one byte in place and keeps the file's length, so the check meets a bad pixel
    // and not a short file.
    std::FILE* f = std::fopen(Path("a.dat").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(assets::RegionNo(17).offset + 100), SEEK_SET);
    // 50 is neither 0 nor above 200, the values the generator's test allows in region 17.
    std::fputc(50, f);
    std::fclose(f);
  }
  const RunResult bad = Exec("check " + Path("a.dat"));
  EXPECT_EQ(bad.code, 3) << bad.out;
  EXPECT_NE(bad.out.find("BAD"), std::string::npos);
}

}  // namespace

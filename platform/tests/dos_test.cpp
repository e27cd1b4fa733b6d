// DOS and the runtime: console, heap, files, the random generator, text to number, run-time errors.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/tests/pc_fixture.h"
#include "platform/trace.h"

namespace {

namespace fs = std::filesystem;
using pctest::InstantConfig;

// Reads page 0 of text memory straight from segment B800: two bytes a cell, character first, so
// row 1 starts at offset 160. Attributes are ignored and trailing blanks cut, so a row of spaces
// and an untouched row both come back as an empty string.
std::string ScreenRow(int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::Peek(0xB800, static_cast<std::uint16_t>((row * 80 + c) * 2)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// Asks the video BIOS (INT 10h, AH=03h) instead of reading the CRTC. DH holds the row and DL the
// column, both from 0: DX = 0105h gives {1, 5}.
std::pair<int, int> Cursor() {
  pc::Regs r;
  r.ax = 0x0300;
  pc::Intr10(r);
  return {r.dx >> 8, r.dx & 0xFF};
}

// Power-on before each test replaces the PC, so no cursor, heap block or random seed carries over
// from one test to the next.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::PowerOn(InstantConfig()); }
  pc::Dos& dos() { return pc::DOS(); }
};

// --- Console --------------------------------------------------------------------------------

TEST_F(DosTest, WriteAndLineEnds) {
  dos().Write("Hello");
  EXPECT_EQ(ScreenRow(0), "Hello");
  EXPECT_EQ(Cursor(), std::make_pair(0, 5));
  dos().WriteLn(", world");
  EXPECT_EQ(ScreenRow(0), "Hello, world");
  EXPECT_EQ(Cursor(), std::make_pair(1, 0));
  dos().Write("ab\rX");  // CR goes back to column 0, LF alone goes down in the same column
  EXPECT_EQ(ScreenRow(1), "Xb");
  dos().Write("\nY");
  // The X left the cursor in column 1 and LF keeps the column, so Y lands in column 1 with a blank
  // before it.
  EXPECT_EQ(ScreenRow(2), " Y");
  // The cell of the Y is row 2, column 1; the last + 1 picks its attribute byte.
  EXPECT_EQ(pc::Peek(0xB800, (2 * 80 + 1) * 2 + 1), 0x07) << "light grey on black";
  // The cursor the CRTC shows follows.
  EXPECT_EQ((pc::M().vga().Crtc(0x0E) << 8) | pc::M().vga().Crtc(0x0F), 2 * 80 + 2);
}

TEST_F(DosTest, WrapsAtColumn80) {
  const std::string line(80, '=');
  dos().Write(line + "next");
  EXPECT_EQ(ScreenRow(0), line);
  EXPECT_EQ(ScreenRow(1), "next");
  EXPECT_EQ(Cursor(), std::make_pair(1, 4));
  // Exactly 80 characters leave the cursor at the start of the next row; a line end then adds one.
  dos().ClrScr();
  dos().WriteLn(line);
  EXPECT_EQ(Cursor(), std::make_pair(2, 0));
}

TEST_F(DosTest, ScrollsAtRow25) {
  for (int i = 0; i < 25; ++i) dos().WriteLn("line " + std::to_string(i));
  // 25 line ends: the first line has gone off the top, the last row is empty.
  EXPECT_EQ(ScreenRow(0), "line 1");
  EXPECT_EQ(ScreenRow(23), "line 24");
  EXPECT_EQ(ScreenRow(24), "");
  EXPECT_EQ(Cursor(), std::make_pair(24, 0));
  EXPECT_EQ(pc::Peek(0xB800, (24 * 80) * 2 + 1), 0x07) << "the new row is blank in light grey";
  // Writing past the last column of the last row scrolls too.
  dos().Write(std::string(80, '#'));
  EXPECT_EQ(ScreenRow(23), std::string(80, '#'));
  EXPECT_EQ(ScreenRow(0), "line 2");
}

TEST_F(DosTest, ClearScreenAndCodePage437Bytes) {
  dos().Write("\xC9\xCD\xBB text");
  // The character byte is stored as it came, with no translation between host text and screen.
  EXPECT_EQ(pc::Peek(0xB800, 0), 0xC9);
  dos().ClrScr();
  EXPECT_EQ(ScreenRow(0), "");
  EXPECT_EQ(Cursor(), std::make_pair(0, 0));
}

TEST_F(DosTest, ConsoleTextReachesTheHost) {
  pctest::FrameGrabber g(false);
  pc::M().AddObserver(&g);
  dos().Write("A\xB3");
  dos().WriteLn("B");
  // The literal is split because a hex escape takes in every hex digit that follows: \xB3B would
  // be read as one escape.
  EXPECT_EQ(g.console, "A\xB3" "B\r\n");
}

// --- Heap -----------------------------------------------------------------------------------

TEST_F(DosTest, HeapHandsOutSegmentsFirstFit) {
  // Sizes become 16-byte paragraphs: 64000 / 16 = 4000 and 15872 / 16 = 992. Segments count
  // paragraphs too, so the block sizes can be added to them directly.
  const std::uint16_t a = dos().GetMem(64000), b = dos().GetMem(64000), c = dos().GetMem(15872);
  EXPECT_EQ(a, pc::kHeapFirstSeg);
  EXPECT_EQ(b, a + 4000);  // 64000 bytes are 4000 paragraphs
  EXPECT_EQ(c, b + 4000);
  dos().FreeMem(b, 64000);
  // The hole of b takes a small block first, a big one no longer fits there.
  const std::uint16_t d = dos().GetMem(15872);
  EXPECT_EQ(d, b);
  const std::uint16_t e = dos().GetMem(64000);
  // The hole at b has 4000 - 992 = 3008 paragraphs left, too few for 4000, so this block goes
  // behind c.
  EXPECT_EQ(e, c + 992);
  const std::uint16_t f = dos().GetMem(16);
  EXPECT_EQ(f, d + 992) << "the rest of the hole";
  // Blocks lie in conventional memory and never overlap.
  std::uint32_t end = 0;
  // Relies on Blocks() listing by ascending segment. A block may begin exactly where the one
  // before ends, hence GE and not GT.
  for (const auto& [seg, blk] : dos().Blocks()) {
    EXPECT_GE(seg, end);
    end = seg + blk.paragraphs;
  }
  EXPECT_LE(end, pc::kHeapEndSeg);
  dos().FreeMem(a, 64000);
  EXPECT_EQ(dos().GetMem(64000), a);
}

TEST_F(DosTest, HeapOverflowIsRunError203) {
  const std::uint32_t free0 = dos().HeapFree();
  int n = 0;
  try {
    for (;;) {
      dos().GetMem(64000);
      // Counted only after GetMem has returned, so the request that fails is not in n. The
      // exception is the loop's only way out.
      ++n;
    }
  } catch (const pc::RunError& e) {
    EXPECT_EQ(e.number, 203);
    EXPECT_NE(e.message.find("64000"), std::string::npos) << e.message;
  }
  EXPECT_EQ(n, static_cast<int>(free0 / 64000));
  EXPECT_EQ(n, 8);  // 512 KB of heap
  // After the failure the heap still works: the rest of it holds a smaller block.
  EXPECT_NO_THROW(dos().GetMem(free0 - 8 * 64000));
  EXPECT_EQ(dos().HeapFree(), 0u);
}

// A block is freed only when both its start segment and its size match an allocation. The second
// and third cases each get just one of the two wrong, on a block that really exists.
TEST_F(DosTest, FreeingAnUnknownBlockIsRunError204) {
  const std::uint16_t a = dos().GetMem(64000);
  const struct {
    const char* name;
    std::uint16_t seg;
    std::uint32_t bytes;
  } cases[] = {{"never allocated", 0x5000, 64000}, {"wrong size", a, 15872}, {"inside a block", static_cast<std::uint16_t>(a + 1), 64000}};
  for (const auto& c : cases) {
    try {
      dos().FreeMem(c.seg, c.bytes);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const pc::RunError& e) {
      EXPECT_EQ(e.number, 204) << c.name;
    }
  }
  // Succeeds only if the three refused calls above left the block allocated.
  dos().FreeMem(a, 64000);
  EXPECT_THROW(dos().FreeMem(a, 64000), pc::RunError) << "freed twice";
  EXPECT_EQ(dos().Blocks().size(), 0u);
}

// --- Files ----------------------------------------------------------------------------------

class DosFileTest : public DosTest {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests running side by side in several
    // processes do not delete each other's files.
    root_ = fs::temp_directory_path() / ("nl_dos_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = root_ / "dos";
    fs::create_directories(dir_ / "sub");
    // Both temporaries live to the end of the statement: the bytes stay valid during the write,
    // and the stream is closed, its file complete, before DOS opens it.
    std::ofstream(dir_ / "data.bin", std::ios::binary).write(Bytes(1000).data(), 1000);
    std::ofstream(dir_ / "sub" / "inner.bin", std::ios::binary) << "inner";
    // Lies beside the DOS directory, not in it, so that a path climbing out with ".." would find a
    // real file.
    std::ofstream(root_ / "outside.bin", std::ios::binary) << "outside";
    pc::Config cfg = InstantConfig();
    cfg.dosDirectory = dir_.string();
    pc::PowerOn(cfg);
    // The file record lies in the emulated RAM, in the data segment. The pointer belongs to this
    // machine: after another PowerOn it has to be fetched again, as the tests that power on
    // themselves do.
    file_ = reinterpret_cast<pc::FileRec*>(pc::M().RamPointer(pc::kDataSeg, 0x100, sizeof(pc::FileRec)));
  }
  void TearDown() override {
    pc::PowerOn(InstantConfig());  // closes the host files
    fs::remove_all(root_);
  }
  // Byte i is (7i + 3) mod 256, so byte 500 is 3503 mod 256 = 175. As 7 is odd, the pattern
  // repeats only after 256 bytes: a read off by fewer than 256 bytes shows at every byte. ByteAt
  // has to keep the same formula.
  static std::string Bytes(int n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 3);
    return s;
  }
  static std::uint8_t ByteAt(int i) { return static_cast<std::uint8_t>(i * 7 + 3); }
  // Returns the run-time error's number, or 0 if none was thrown. lastMessage_ changes only on an
  // error, so after a 0 it still holds the text of an earlier one. Other exceptions pass through
  // and fail the test.
  int ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const pc::RunError& e) {
      lastMessage_ = e.message;
      return e.number;
    }
    return 0;
  }
  fs::path root_, dir_;
  pc::FileRec* file_ = nullptr;
  std::string lastMessage_;
};

TEST_F(DosFileTest, OpenSeekReadBytesAndBlocks) {
  dos().Assign(*file_, "data.bin");
  dos().Reset(*file_);
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(0));
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(1));
  dos().Seek(*file_, 500);
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(500));
  dos().BlockRead(*file_, 0x3000, 0x0010, 100);
  // ReadByte moved the position from 500 to 501, and the block read goes on from there.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(pc::Peek(0x3000, static_cast<std::uint16_t>(0x10 + i)), ByteAt(501 + i)) << i;
  // A block read straight into video memory lands there.
  pctest::SetMode(0x0013);
  dos().Seek(*file_, 0);
  // In mode 13h a byte is a pixel and a line has 320 of them, so this fills the second line of the
  // screen.
  dos().BlockRead(*file_, 0xA000, 320, 320);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(pc::Peek(0xA000, static_cast<std::uint16_t>(320 + i)), ByteAt(i));
  // The last byte, then the end.
  dos().Seek(*file_, 999);
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(999));
  dos().Close(*file_);
  EXPECT_EQ(dos().OpenFiles(), 0u);
}

TEST_F(DosFileTest, ReadingPastTheEndIsRunError100) {
  const struct {
    const char* name;
    std::function<void(pc::Dos&, pc::FileRec&)> read;
  } cases[] = {
      {"byte at the end", [](pc::Dos& d, pc::FileRec& f) { d.Seek(f, 1000); d.ReadByte(f); }},
      {"block over the end", [](pc::Dos& d, pc::FileRec& f) { d.Seek(f, 990); d.BlockRead(f, 0x3000, 0, 11); }},
      {"seek past the end, then a byte", [](pc::Dos& d, pc::FileRec& f) { d.Seek(f, 5000); d.ReadByte(f); }},
      {"seek past the end, then a block", [](pc::Dos& d, pc::FileRec& f) { d.Seek(f, 1295488); d.BlockRead(f, 0x3000, 0, 1); }},
  };
  for (const auto& c : cases) {
    dos().Assign(*file_, "data.bin");
    dos().Reset(*file_);
    EXPECT_EQ(ErrorOf([&] { c.read(dos(), *file_); }), 100) << c.name;
    EXPECT_NE(lastMessage_.find("data.bin"), std::string::npos) << lastMessage_;
    // Close would itself raise error 103 on a closed file, so this also checks that a failed read
    // leaves the file open.
    dos().Close(*file_);
  }
  // A block that ends exactly at the end is fine, and nothing is written by a failed one.
  dos().Assign(*file_, "data.bin");
  dos().Reset(*file_);
  dos().Seek(*file_, 990);
  // A sentinel: byte 990 of the file is 15h, so a partial copy by the failed read would overwrite
  // EEh visibly.
  pc::Poke(0x3000, 0, 0xEE);
  EXPECT_EQ(ErrorOf([&] { dos().BlockRead(*file_, 0x3000, 0, 11); }), 100);
  EXPECT_EQ(pc::Peek(0x3000, 0), 0xEE);
  // There is no Seek before this second read: the 10 bytes from 990 to 999 arrive only if the
  // failed read left the position alone.
  EXPECT_EQ(ErrorOf([&] { dos().BlockRead(*file_, 0x3000, 0, 10); }), 0);
  EXPECT_EQ(pc::Peek(0x3000, 9), ByteAt(999));
}

TEST_F(DosFileTest, MissingFileIsRunError2AndTryResetSaysFalse) {
  dos().Assign(*file_, "nothere.dat");
  EXPECT_FALSE(dos().TryReset(*file_));
  EXPECT_EQ(file_->mode, pc::kFileClosed);
  EXPECT_EQ(ErrorOf([&] { dos().Reset(*file_); }), 2);
  EXPECT_NE(lastMessage_.find("nothere.dat"), std::string::npos);
}

// A file the host hands to DOS under a name: found by that name in the current directory, its
// errors and trace under that name, whatever the current directory holds.
TEST_F(DosFileTest, HandedFileOpensUnderItsDosName) {
  // A decoy under the same DOS name. The first byte read tells the two apart: 'o' from the handed
  // file, 't' from this one.
  std::ofstream(dir_ / "neonlago.dat", std::ios::binary) << "the current directory's";
  pc::Config cfg = InstantConfig();
  cfg.dosDirectory = dir_.string();
  cfg.dosFiles["neonlago.dat"] = (root_ / "outside.bin").string();
  pc::PowerOn(cfg);
  file_ = reinterpret_cast<pc::FileRec*>(pc::M().RamPointer(pc::kDataSeg, 0x100, sizeof(pc::FileRec)));
  struct : pc::Tracer {
    void Line(pc::Picos, std::string_view, std::string_view fields) override { lines.emplace_back(fields); }
    std::vector<std::string> lines;
  } log;
  pc::M().SetTracer(&log, static_cast<std::uint32_t>(pc::TraceKind::Dos));
  dos().Assign(*file_, "neonlago.dat");
  dos().Reset(*file_);
  EXPECT_EQ(dos().ReadByte(*file_), 'o');
  // "outside" has 7 bytes at offsets 0 to 6, so offset 7 is the first one past the end.
  dos().Seek(*file_, 7);
  EXPECT_EQ(ErrorOf([&] { dos().ReadByte(*file_); }), 100);
  EXPECT_NE(lastMessage_.find("past the end of neonlago.dat at offset 7 (the file has 7 bytes)"), std::string::npos)
      << lastMessage_;
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front(), "open neonlago.dat");
  dos().Close(*file_);
  // Other names still come from the current directory.
  dos().Assign(*file_, "data.bin");
  dos().Reset(*file_);
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(0));
  dos().Close(*file_);
  // A handed file that has gone is a missing file, under its DOS name.
  fs::remove(root_ / "outside.bin");
  dos().Assign(*file_, "neonlago.dat");
  EXPECT_FALSE(dos().TryReset(*file_));
  EXPECT_EQ(ErrorOf([&] { dos().Reset(*file_); }), 2);
  EXPECT_NE(lastMessage_.find("cannot open neonlago.dat"), std::string::npos) << lastMessage_;
  // The machine lives on into TearDown while log ends with this function, so the machine must let
  // go of it first.
  pc::M().SetTracer(nullptr, 0);
}

TEST_F(DosFileTest, NamesOutsideTheCurrentDirectoryAreRefused) {
  // Several of these name files that do exist on the host, such as ../outside.bin and
  // sub/inner.bin, so a refusal there comes from the form of the name. Any error number will do
  // here; only the folder's is pinned down below.
  for (const char* name : {"../outside.bin", "sub/inner.bin", "sub\\inner.bin", "..", ".", "", "/etc/passwd",
                           "C:data.bin", "sub", "./data.bin"}) {
    dos().Assign(*file_, name);
    EXPECT_FALSE(dos().TryReset(*file_)) << name;
    EXPECT_NE(ErrorOf([&] { dos().Reset(*file_); }), 0) << name;
  }
  EXPECT_EQ(dos().OpenFiles(), 0u);
  // A folder of the current directory is there but is no file: access denied.
  dos().Assign(*file_, "sub");
  EXPECT_EQ(ErrorOf([&] { dos().Reset(*file_); }), 5);
  EXPECT_NE(lastMessage_.find("directory"), std::string::npos) << lastMessage_;
}

TEST_F(DosFileTest, OperationsOnAClosedFileAreRunError103) {
  dos().Assign(*file_, "data.bin");
  EXPECT_EQ(ErrorOf([&] { dos().ReadByte(*file_); }), 103);
  dos().Reset(*file_);
  dos().Close(*file_);
  // Closing twice is an error, not a no-op.
  EXPECT_EQ(ErrorOf([&] { dos().Close(*file_); }), 103);
  EXPECT_EQ(ErrorOf([&] { dos().Seek(*file_, 0); }), 103);
  EXPECT_EQ(ErrorOf([&] { dos().BlockRead(*file_, 0x3000, 0, 1); }), 103);
}

TEST_F(DosFileTest, ReopeningAnOpenFileStartsAtItsBeginning) {
  dos().Assign(*file_, "data.bin");
  dos().Reset(*file_);
  dos().Seek(*file_, 10);
  dos().Reset(*file_);
  EXPECT_EQ(dos().ReadByte(*file_), ByteAt(0));
  // Still one: the second Reset gives up the handle of the first instead of taking another.
  EXPECT_EQ(dos().OpenFiles(), 1u);
}

TEST_F(DosFileTest, TooManyOpenFiles) {
  std::vector<pc::FileRec> recs(20);
  int opened = 0;
  for (auto& r : recs) {
    dos().Assign(r, "data.bin");
    if (!dos().TryReset(r)) break;
    ++opened;
  }
  EXPECT_EQ(opened, 15);  // handles 5..19
  // The loop stopped at the 16th record, so this one has never been opened. Reset reports as error
  // 4 what TryReset reports as false.
  dos().Assign(recs[19], "data.bin");
  EXPECT_EQ(ErrorOf([&] { dos().Reset(recs[19]); }), 4);
}

// --- Random and Val -------------------------------------------------------------------------

TEST_F(DosTest, RandomStaysInRangeAndCoversIt) {
  // A fixed seed makes the statistical checks below repeatable: they pass or fail the same way on
  // every run.
  dos().SetRandSeed(12345);
  for (std::uint16_t n : {1, 2, 10, 301, 320, 65535}) {
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 20000; ++i) {
      const std::uint16_t v = dos().Random(n);
      ASSERT_LT(v, n);
      seen.insert(v);
    }
    // With n = 320 each value is expected about 62 times in 20000 draws, so a missing one is no
    // accident. 65535 values cannot all come up in so few draws.
    if (n <= 320) {
      EXPECT_EQ(seen.size(), n) << "every value of 0.." << n - 1 << " comes up";
    }
  }
  // Roughly uniform.
  int counts[10] = {};
  // Each digit is expected 10000 times with a standard deviation of about 95, so the limits of 5 %
  // lie more than five deviations away.
  for (int i = 0; i < 100000; ++i) ++counts[dos().Random(10)];
  for (int c : counts) {
    EXPECT_GT(c, 9500);
    EXPECT_LT(c, 10500);
  }
  EXPECT_EQ(dos().Random(0), 0);
}

TEST_F(DosTest, RandomIsDeterminedByItsSeed) {
  const auto draw = [](std::uint32_t seed) {
    pc::DOS().SetRandSeed(seed);
    std::vector<std::uint16_t> v;
    for (int i = 0; i < 100; ++i) v.push_back(pc::DOS().Random(1000));
    return v;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
  // Randomize seeds from the virtual time of day: the same time gives the same numbers.
  const auto seeded = [](std::uint32_t timeOfDay) {
    pc::Config cfg = InstantConfig();
    cfg.timeOfDaySeconds = timeOfDay;
    pc::PowerOn(cfg);
    pc::DOS().Randomize();
    return pc::DOS().RandSeed();
  };
  EXPECT_EQ(seeded(3600), seeded(3600));
  EXPECT_NE(seeded(3600), seeded(3601));
  // 3601 differs from 3600 only in the seconds and 7200 only in the hour, so both must enter the
  // seed.
  EXPECT_NE(seeded(3600), seeded(7200));
}

TEST_F(DosTest, ValOfText) {
  // errorPos is 0 on success, else the position from 1 of the character that stopped the parse,
  // and the value is then 0. Text that ends too early gives its length + 1: "" gives 1, " " gives
  // 2. On overflow it is the digit that no longer fits: in "99999999999" nine digits fit and the
  // tenth does not, so 10; in "-2147483649" the sign counts as well, so 11.
  const struct {
    const char* text;
    std::int32_t value;
    std::uint16_t errorPos;
  } cases[] = {{"0", 0, 0},  {"1", 1, 0},    {"3", 3, 0},        {"9", 9, 0},   {"x", 0, 1},
               {"", 0, 1},   {" ", 0, 2},    {"12", 12, 0},      {"1a", 0, 2},  {"-3", -3, 0},
               {"+7", 7, 0}, {" 42", 42, 0}, {"2147483647", 2147483647, 0}, {"99999999999", 0, 10},
               {"-2147483648", INT32_MIN, 0}, {"123456789012345678901234567890", 0, 11}, {"-2147483649", 0, 11}};
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a success has to write its 0.
    std::uint16_t err = 99;
    EXPECT_EQ(dos().Val(c.text, &err), c.value) << '"' << c.text << '"';
    EXPECT_EQ(err, c.errorPos) << '"' << c.text << '"';
  }
}

TEST_F(DosTest, DelayAdvancesTheClockByItsMilliseconds) {
  // The longest delay spans over a minute of virtual time, thousands of frames that nobody looks
  // at.
  pc::M().vga().SetRendering(false);
  for (std::uint16_t ms : {0, 1, 10, 5000, 65535}) {
    const pc::Picos t = pc::M().Now();
    dos().Delay(ms);
    EXPECT_EQ(pc::M().Now() - t, static_cast<pc::Picos>(ms) * pctest::kMs) << ms;
  }
}

// --- Program end and run-time errors --------------------------------------------------------

TEST_F(DosTest, HaltEndsTheProgramWithItsCode) {
  try {
    dos().Halt(0);
    // Reached only if Halt returns; code 0 too must leave by the exception.
    FAIL();
  } catch (const pc::ProgramEnd& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST_F(DosFileTest, RunErrorReportRestoresTextModeAndTheKeyboard) {
  const struct {
    const char* name;
    // The lambdas look up pc::DOS() and file_ when called, not when the table is built, so they
    // work on the PC and the record that the loop sets up for their case.
    std::function<void()> fail;
    int number;
    const char* words;
  } cases[] = {
      {"heap overflow", [] { for (;;) pc::DOS().GetMem(64000); }, 203, "heap overflow"},
      {"missing file",
       [this] {
         pc::DOS().Assign(*file_, "neonlago.dat");
         pc::DOS().Reset(*file_);
       },
       2, "neonlago.dat"},
      {"read past the end",
       [this] {
         pc::DOS().Assign(*file_, "data.bin");
         pc::DOS().Reset(*file_);
         pc::DOS().Seek(*file_, 1000);
         pc::DOS().ReadByte(*file_);
       },
       100, "data.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Config cfg = InstantConfig();
    cfg.dosDirectory = dir_.string();
    pc::PowerOn(cfg);
    file_ = reinterpret_cast<pc::FileRec*>(pc::M().RamPointer(pc::kDataSeg, 0x100, sizeof(pc::FileRec)));
    pctest::FrameGrabber g;
    pc::M().AddObserver(&g);
    pc::M().Marker("scene S6");
    pctest::SetMode(0x0013);
    // Sets bit 1 of the interrupt controller's mask, IRQ 1 (the keyboard), and keeps the other
    // bits. The check after the report then shows that the report cleared it.
    pc::Out8(0x21, static_cast<std::uint8_t>(pc::In8(0x21) | 0x02));
    try {
      c.fail();
      FAIL() << "no run-time error";
    } catch (const pc::RunError& e) {
      EXPECT_EQ(e.number, c.number);
      EXPECT_GT(e.number, 0);
      EXPECT_LT(e.number, 256) << "the number is the exit code";
      EXPECT_NE(e.message.find(c.words), std::string::npos) << e.message;
      EXPECT_NE(e.message.find("S6"), std::string::npos) << "the place: " << e.message;
      pc::DOS().ReportRunError(e);
      // Text mode, keyboard given back, the report at the top of the screen.
      EXPECT_EQ(pc::M().vga().Timing().totalLines, 449);
      // Bit 3 is chain-4, set by mode 13h and clear in text mode. Both modes have 449 lines in
      // all, so this check tells them apart where the line count cannot.
      EXPECT_EQ(pc::M().vga().Seq(0x04) & 0x08, 0) << "not chained 256-colour any more";
      EXPECT_FALSE(pc::M().Irq1Masked());
      const std::string top = ScreenRow(0);
      // rfind from position 0 can match only at the start of the row, so this tests the prefix and
      // leaves the rest of the line free.
      EXPECT_EQ(top.rfind("Runtime error " + std::to_string(c.number), 0), 0u) << top;
      EXPECT_NE(g.console.find("Runtime error " + std::to_string(c.number)), std::string::npos);
      // And the text screen is what the next frames show.
      pctest::RunFrames(g, 2);
      // Only the last frame counts, as an earlier one may have been drawn in mode 13h.
      EXPECT_EQ(g.frames.back().mode, pc::DisplayMode::Text);
    }
  }
}

}  // namespace

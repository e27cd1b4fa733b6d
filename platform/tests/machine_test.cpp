// The machine as a whole: profiles and what they charge, the speed-class switch, markers, and
// determinism of a whole run.
#include <algorithm>

#include "platform/tests/pc_fixture.h"

namespace {

using pctest::FrameGrabber;
using pctest::kMs;

const char* const kNamed[] = {"386dx40", "486dx40", "486dx2-66", "486dx4-100", "instant"};
// Ordered from slowest to fastest. The cost comparison below checks each profile against the one
// before it, so a new machine has to go in at its place by speed.
const char* const kReal[] = {"386dx40", "486dx40", "486dx2-66", "486dx4-100"};

// The name is not checked here; PowerOn throws std::invalid_argument when it knows no such
// machine.
pc::Config WithMachine(const std::string& name) {
  pc::Config c;
  c.machine = name;
  return c;
}

TEST(MachineProfiles, EveryNamedProfileExists) {
  const auto names = pc::ProfileNames();
  for (const char* n : kNamed) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    pc::MachineProfile p;
    ASSERT_TRUE(pc::FindProfile(n, &p)) << n;
    EXPECT_EQ(p.name, n);
    EXPECT_FALSE(p.description.empty());
    pc::PowerOn(WithMachine(n));
    EXPECT_EQ(pc::M().profile().name, n);
  }
  pc::MachineProfile p;
  EXPECT_FALSE(pc::FindProfile("8086", &p));
  EXPECT_THROW(pc::PowerOn(WithMachine("pentium")), std::invalid_argument);
  pc::PowerOn(WithMachine("instant"));
  // A failed switch must leave the running profile as it was, which the next line checks.
  EXPECT_THROW(pc::M().SetProfile("486"), std::invalid_argument);
  EXPECT_EQ(pc::M().profile().name, "instant");
}

TEST(MachineProfiles, RealMachinesChargeEveryOperationAndFasterOnesNeverMore) {
  std::vector<pc::MachineProfile> ps;
  for (const char* n : kReal) {
    pc::MachineProfile p;
    ASSERT_TRUE(pc::FindProfile(n, &p));
    // A zero cost on a real machine would make that operation free and let a loop of it run
    // without the clock moving.
    for (std::size_t c = 0; c < pc::kCostCount; ++c)
      EXPECT_GT(p.cost[c], 0u) << n << " " << pc::CostName(static_cast<pc::Cost>(c));
    ps.push_back(p);
  }
  // Comparing neighbours is enough, as "not more than" carries along the list. Equal costs are
  // allowed, because machines can share a card or a bus.
  for (std::size_t i = 1; i < ps.size(); ++i)
    for (std::size_t c = 0; c < pc::kCostCount; ++c)
      EXPECT_LE(ps[i].cost[c], ps[i - 1].cost[c]) << ps[i].name << " vs " << ps[i - 1].name << " "
                                                   << pc::CostName(static_cast<pc::Cost>(c));
  // The ISA VGA is the same card behind both ISA machines.
  EXPECT_EQ(ps[0].cost[static_cast<std::size_t>(pc::Cost::VramWriteByte)],
            ps[1].cost[static_cast<std::size_t>(pc::Cost::VramWriteByte)]);
  EXPECT_EQ(ps[0].cost[static_cast<std::size_t>(pc::Cost::PortIn)], ps[1].cost[static_cast<std::size_t>(pc::Cost::PortIn)]);
}

// What one operation advances the clock by, on a profile.
TEST(MachineProfiles, OperationsAreChargedTheirCost) {
  for (const char* n : kNamed) {
    SCOPED_TRACE(n);
    // Power-on comes before the table is built, because the expected values are read from the
    // profile of the running machine.
    pc::PowerOn(WithMachine(n));
    pctest::SetMode(0x0013);
    const pc::MachineProfile& p = pc::M().profile();
    const auto cost = [&](pc::Cost c) { return p.cost[static_cast<std::size_t>(c)]; };
    // Each row is one operation and the exact picoseconds it may take. A word OUT is charged once
    // as PortOutWord, not as two byte writes, and port 21h has a cost of its own, apart from that
    // of the VGA ports. Delay adds one Call to its milliseconds.
    const struct {
      const char* what;
      std::function<void()> op;
      pc::Picos expect;
    } cases[] = {
        {"VRAM byte", [] { pc::Poke(0xA000, 5, 1); }, cost(pc::Cost::VramWriteByte)},
        {"VRAM word", [] { pc::PokeW(0xA000, 6, 1); }, cost(pc::Cost::VramWriteWord)},
        {"VRAM read", [] { pc::Peek(0xA000, 5); }, cost(pc::Cost::VramReadByte)},
        {"RAM byte", [] { pc::Poke(0x3000, 5, 1); }, cost(pc::Cost::RamWriteByte)},
        {"RAM read", [] { pc::Peek(0x3000, 5); }, cost(pc::Cost::RamReadByte)},
        {"RAM word", [] { pc::PokeW(0x3000, 6, 1); }, cost(pc::Cost::RamMoveWord)},
        {"IN 3DAh", [] { pc::In8(0x3DA); }, cost(pc::Cost::PortIn)},
        {"OUT 3C8h", [] { pc::Out8(0x3C8, 0); }, cost(pc::Cost::PortOut)},
        {"OUT DX,AX", [] { pc::Out16(0x3D4, 0x2813); }, cost(pc::Cost::PortOutWord)},
        {"IN 21h", [] { pc::In8(0x21); }, cost(pc::Cost::SysPortIn)},
        {"5 FMUL", [] { pc::Charge(pc::Cost::FMul, 5); }, 5 * cost(pc::Cost::FMul)},
        {"Delay 7", [] { pc::DOS().Delay(7); }, cost(pc::Cost::Call) + 7 * kMs},
    };
    for (const auto& c : cases) {
      // Only the operation runs between the two readings of the clock, and the comparison is
      // exact, so any extra or missing charge fails.
      const pc::Picos t = pc::M().Now();
      c.op();
      EXPECT_EQ(pc::M().Now() - t, c.expect) << c.what;
    }
  }
}

TEST(MachineProfiles, InstantChargesNoMemoryOrArithmeticButKeepsPortCost) {
  pc::PowerOn(WithMachine("instant"));
  pctest::SetMode(0x0013);
  const pc::Picos t = pc::M().Now();
  // 64000 byte writes, 32000 word copies and 1000 of each listed cost must together leave the
  // clock exactly where it was.
  for (std::uint32_t a = 0; a < 64000; ++a) pc::Poke(0xA000, static_cast<std::uint16_t>(a), 1);
  for (std::uint32_t a = 0; a < 64000; a += 2) pc::PokeW(0x3000, static_cast<std::uint16_t>(a), pc::PeekW(0x4000, static_cast<std::uint16_t>(a)));
  for (pc::Cost c : {pc::Cost::Instr, pc::Cost::Call, pc::Cost::FAdd, pc::Cost::FMul, pc::Cost::FDiv, pc::Cost::FSinCos,
                     pc::Cost::FRndInt, pc::Cost::FIst, pc::Cost::FLd, pc::Cost::LoopPass})
    pc::Charge(c, 1000);
  EXPECT_EQ(pc::M().Now(), t);
  // Port I/O still takes time, so polling loops see the beam move.
  pc::In8(0x3DA);
  EXPECT_GT(pc::M().Now(), t);
  const pc::Picos t2 = pc::M().Now();
  pctest::WaitRetraceStart();
  pctest::WaitRetraceStart();
  // The quotient is one frame in seconds, about 14.27 ms. The first wait takes up to a frame,
  // depending on where the beam stands, and the second takes a whole one, so the total is one to
  // two frames. The tolerance of about 21.4 ms reaches past two frames (28.5 ms).
  EXPECT_NEAR(static_cast<double>(pc::M().Now() - t2), 1796.0 / 125875.0 * 1e12, 1.5 * 1e12 / 70);
}

TEST(MachineProfiles, AutoFollowsTheAnsweredSpeedClassUnlessAMachineWasFixed) {
  const struct {
    const char* machine;
    const char* marker;
    const char* after;
  } cases[] = {
      {"auto", nullptr, "486dx40"},        {"auto", "speed 1", "386dx40"},     {"auto", "speed 2", "486dx40"},
      {"auto", "speed 3", "486dx2-66"},    {"instant", "speed 1", "instant"}, {"386dx40", "speed 3", "386dx40"},
      {"486dx2-66", "speed 1", "486dx2-66"}, {"auto", "scene S1", "486dx40"},
  };
  for (const auto& c : cases) {
    pc::PowerOn(WithMachine(c.machine));
    // A null marker means that none is sent, which shows the start profile itself.
    if (c.marker) pc::Marker(c.marker);
    EXPECT_EQ(pc::M().profile().name, c.after) << c.machine << " + " << (c.marker ? c.marker : "nothing");
  }
  // The start profile of an automatic run can be chosen too.
  pc::Config cfg;
  // The machine name is left at its default, which still follows the speed class: the start
  // profile holds only until the speed marker arrives.
  cfg.startProfile = "instant";
  pc::PowerOn(cfg);
  EXPECT_EQ(pc::M().profile().name, "instant");
  pc::Marker("speed 1");
  EXPECT_EQ(pc::M().profile().name, "386dx40");
}

TEST(Markers, SceneMarkersNameTheSceneAndReachTheHost) {
  pc::PowerOn(WithMachine("instant"));
  FrameGrabber g(false);
  pc::M().AddObserver(&g);
  EXPECT_EQ(pc::M().CurrentScene(), "");
  pc::Marker("scene S3");
  EXPECT_EQ(pc::M().CurrentScene(), "S3");
  pc::Marker("speed 2");
  // A speed marker leaves the current scene alone, while observers get both markers with their
  // full text and in order.
  EXPECT_EQ(pc::M().CurrentScene(), "S3");
  EXPECT_EQ(g.markers, (std::vector<std::string>{"scene S3", "speed 2"}));
}

// A small program that draws, pans, changes the palette, waits and uses random numbers.
void SmallProgram() {
  pctest::SetMode(0x0013);
  // Seeds Random from the machine's time of day, so the configured time decides every draw below.
  pc::DOS().Randomize();
  for (int frame = 0; frame < 24; ++frame) {
    pctest::WaitRetraceStart();
    for (int i = 1; i < 16; ++i) {
      pc::Out8(0x3C8, static_cast<std::uint8_t>(i));
      // DAC levels have 6 bits, hence the mask: for i = 15 in frame 23, 60 + 23 = 83 becomes 19.
      pc::Out8(0x3C9, static_cast<std::uint8_t>((i * 4 + frame) & 63));
      pc::Out8(0x3C9, static_cast<std::uint8_t>(pc::DOS().Random(64)));
      pc::Out8(0x3C9, static_cast<std::uint8_t>(i * 3));
    }
    for (int i = 0; i < 400; ++i) {
      pc::Poke(0xA000, pc::DOS().Random(64000), static_cast<std::uint8_t>(pc::DOS().Random(16)));
      // Work done by the host takes no virtual time by itself, so the instructions of a real loop
      // are charged here.
      pc::Charge(pc::Cost::Instr, 20);
    }
    // Reading 3DAh sets the attribute controller's flip-flop to expect an index; without it the
    // next write to 3C0h could be taken as data. Index 0x33 is register 0x13, pel panning, with
    // bit 5 set to keep the display on.
    pc::In8(0x3DA);
    pc::Out8(0x3C0, 0x33);
    pc::Out8(0x3C0, static_cast<std::uint8_t>((frame & 3) * 2));
    pctest::CountLineEnds(100 + frame);
    // The low byte is the CRTC index and the high byte the value, so frame 1 writes 0x1413. The
    // usual offset 0x28 comes back at once, so the effect depends on where the beam is, and a
    // shift in timing can show in the picture.
    pc::Out16(0x3D4, static_cast<std::uint16_t>(((frame % 3) * 0x14) << 8 | 0x13));
    pc::Out16(0x3D4, 0x2813);
    pc::DOS().Delay(static_cast<std::uint16_t>(frame % 4));
  }
}

std::vector<std::uint64_t> FrameHashes(std::uint32_t timeOfDay) {
  pc::Config cfg = WithMachine("486dx40");
  cfg.timeOfDaySeconds = timeOfDay;
  // Power-on has to come before AddObserver, since the grabber must be attached to the machine
  // that runs the program.
  pc::PowerOn(cfg);
  FrameGrabber g;
  pc::M().AddObserver(&g);
  SmallProgram();
  pc::M().RemoveObserver(&g);
  std::vector<std::uint64_t> hashes;
  for (const pc::Frame& f : g.frames) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the time and the pixels
    const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211ULL; };
    // The frame's time goes in as well, low byte first, so two runs match only if their frames
    // agree in timing and in pixels.
    for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(f.time >> (8 * i)));
    for (std::uint8_t b : f.rgb) mix(b);
    hashes.push_back(h);
  }
  return hashes;
}

TEST(Determinism, IdenticalRunsGiveIdenticalFrames) {
  const auto a = FrameHashes(10 * 3600);
  const auto b = FrameHashes(10 * 3600);
  // The program waits for 24 retraces, so fewer frames would mean that some never reached the
  // grabber.
  ASSERT_GE(a.size(), 24u);
  EXPECT_EQ(a, b);
  // The program really changes its picture, and the time of day seeds what it draws.
  std::vector<std::uint64_t> sorted = a;
  // std::unique drops only neighbouring duplicates and so needs sorted input. A copy is sorted
  // because the last check still compares a in frame order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GT(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 20);
  // One second's difference in the time of day is enough to give other random numbers.
  EXPECT_NE(FrameHashes(10 * 3600 + 1), a);
}

}  // namespace

// How CPU addresses at A000h and B800h reach the one video memory: chain-4, unchained planes with
// the map mask and the read map, odd/even text memory, and the VESA window.
#include "platform/tests/pc_fixture.h"

namespace {

using pctest::InstantConfig;

pc::Vga& V() { return pc::M().vga(); }
std::uint8_t Plane(int p, std::uint32_t off) { return V().Vram(4 * off + static_cast<std::uint32_t>(p)); }

void Unchain() {
  pc::Out16(0x3C4, 0x0604);  // memory mode: chain-4 off, odd/even off
  pc::Out16(0x3D4, 0x0014);  // doubleword addressing off
  pc::Out16(0x3D4, 0xE317);  // byte mode
}

class VgaMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PowerOn(InstantConfig());
    pctest::SetMode(0x0013);
  }
};

TEST_F(VgaMemoryTest, ChainedAddressGoesToPlaneAAnd3AtOffsetAWithoutLowBits) {
  const struct {
    std::uint16_t cpu;
    int plane;
    std::uint32_t offset;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 0, 4}, {321, 1, 320}, {63999, 3, 63996}, {65535, 3, 65532}};
  for (const auto& c : cases) {
    pc::Poke(0xA000, c.cpu, 0xA5);
    EXPECT_EQ(Plane(c.plane, c.offset), 0xA5) << "A000:" << c.cpu;
    EXPECT_EQ(pc::Peek(0xA000, c.cpu), 0xA5);
    pc::Poke(0xA000, c.cpu, 0);
  }
  // Only every fourth byte of each plane is used: the bytes between stay untouched.
  pc::Poke(0xA000, 5, 0x11);
  for (std::uint32_t off = 1; off < 4; ++off) EXPECT_EQ(Plane(1, off), 0) << off;
}

TEST_F(VgaMemoryTest, ChainedWritesObeyTheMapMask) {
  pc::Out16(0x3C4, 0x0502);  // planes 0 and 2 only
  for (std::uint16_t a = 0; a < 4; ++a) pc::Poke(0xA000, a, 0x77);
  EXPECT_EQ(Plane(0, 0), 0x77);
  EXPECT_EQ(Plane(1, 0), 0x00);
  EXPECT_EQ(Plane(2, 0), 0x77);
  EXPECT_EQ(Plane(3, 0), 0x00);
}

TEST_F(VgaMemoryTest, UnchainedWritesGoToEveryPlaneOfTheMapMask) {
  Unchain();
  const struct {
    std::uint8_t mask;
    bool planes[4];
  } cases[] = {{0x01, {1, 0, 0, 0}}, {0x02, {0, 1, 0, 0}}, {0x44, {0, 0, 1, 0}}, {0x88, {0, 0, 0, 1}},
               {0x0A, {0, 1, 0, 1}}, {0x0F, {1, 1, 1, 1}}, {0x00, {0, 0, 0, 0}}, {0xF0, {0, 0, 0, 0}}};
  std::uint16_t off = 100;
  for (const auto& c : cases) {
    pc::Out16(0x3C4, static_cast<std::uint16_t>((c.mask << 8) | 0x02));
    pc::Poke(0xA000, off, 0x3C);
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(Plane(p, off), c.planes[p] ? 0x3C : 0x00) << "mask " << int(c.mask) << " plane " << p;
    off = static_cast<std::uint16_t>(off + 1);
  }
}

TEST_F(VgaMemoryTest, UnchainedReadsComeFromTheReadMapPlane) {
  Unchain();
  for (int p = 0; p < 4; ++p) {
    pc::Out16(0x3C4, static_cast<std::uint16_t>(((1 << p) << 8) | 0x02));
    pc::Poke(0xA000, 31999, static_cast<std::uint8_t>(0x10 + p));
  }
  for (int p = 0; p < 4; ++p) {
    pc::Out16(0x3CE, static_cast<std::uint16_t>((p << 8) | 0x04));
    EXPECT_EQ(pc::Peek(0xA000, 31999), 0x10 + p) << "plane " << p;
  }
}

TEST_F(VgaMemoryTest, ChainedAndUnchainedViewsShareOneMemory) {
  // A pixel written chained at A000:0141 (plane 1, offset 320) is plane 1's byte 320 unchained.
  pc::Poke(0xA000, 0x141, 0x99);
  Unchain();
  pc::Out16(0x3CE, 0x0104);
  EXPECT_EQ(pc::Peek(0xA000, 320), 0x99);
}

TEST_F(VgaMemoryTest, MapMask0FhClearsAllFourPlanes) {
  Unchain();
  for (std::uint32_t i = 0; i < 4 * 65536; i += 97) V().Vram(i) = 0xEE;
  pc::Out16(0x3C4, 0x0F02);
  for (std::uint32_t off = 0; off < 65536; off += 2) pc::PokeW(0xA000, static_cast<std::uint16_t>(off), 0);
  for (std::uint32_t i = 0; i < 4 * 65536; ++i) ASSERT_EQ(V().Vram(i), 0) << "byte " << i;
}

TEST_F(VgaMemoryTest, WordWritesAreLittleEndianPairsOfBytes) {
  pc::PokeW(0xA000, 10, 0x1234);
  EXPECT_EQ(pc::Peek(0xA000, 10), 0x34);
  EXPECT_EQ(pc::Peek(0xA000, 11), 0x12);
  EXPECT_EQ(pc::PeekW(0xA000, 10), 0x1234);
  // An offset of FFFFh wraps inside the segment.
  pc::PokeW(0xA000, 0xFFFF, 0xBEEF);
  EXPECT_EQ(pc::Peek(0xA000, 0xFFFF), 0xEF);
  EXPECT_EQ(pc::Peek(0xA000, 0x0000), 0xBE);
}

TEST_F(VgaMemoryTest, ModeSetClearsTheFrameBuffer) {
  for (std::uint16_t a = 0; a < 64000; a += 7) pc::Poke(0xA000, a, 0x42);
  pctest::SetMode(0x0013);
  for (std::uint32_t a = 0; a < 65536; ++a) ASSERT_EQ(pc::Peek(0xA000, static_cast<std::uint16_t>(a)), 0) << a;
  // With bit 7 of AL the BIOS keeps video memory.
  pc::Poke(0xA000, 1234, 0x42);
  pctest::SetMode(0x0093);
  EXPECT_EQ(pc::Peek(0xA000, 1234), 0x42);
}

TEST_F(VgaMemoryTest, TextModeSplitsCharactersAndAttributesOverPlanes0And1) {
  pctest::SetMode(0x0003);
  pc::Poke(0xB800, 0, 'N');
  pc::Poke(0xB800, 1, 0x1E);
  pc::Poke(0xB800, 2 * 81, 'L');
  EXPECT_EQ(Plane(0, 0), 'N');
  EXPECT_EQ(Plane(1, 0), 0x1E);
  EXPECT_EQ(Plane(0, 162), 'L');
  EXPECT_EQ(pc::Peek(0xB800, 1), 0x1E);
  // In text mode A000h is not decoded, in mode 13h B800h is not.
  pc::Poke(0xA000, 0, 0x55);
  EXPECT_EQ(pc::Peek(0xA000, 0), 0xFF);
  pctest::SetMode(0x0013);
  EXPECT_EQ(pc::Peek(0xB800, 0), 0xFF);
}

TEST_F(VgaMemoryTest, AccessesNeverLeaveTheirArrays) {
  // Every segment:offset wraps inside the 1 MB address space; ROM and holes read FFh.
  EXPECT_EQ(pc::Peek(0xFFFF, 0xFFFF), pc::Peek(0x0000, 0xFFEF));
  pc::Poke(0xF000, 0, 0x12);  // ROM: ignored
  EXPECT_EQ(pc::Peek(0xF000, 0), 0xFF);
  EXPECT_EQ(pc::Peek(0xC000, 0x7F00), 'N') << "the video BIOS's OEM string";
  pc::Poke(0x9FFF, 0x000F, 0x5A);  // the last byte of RAM
  EXPECT_EQ(pc::Peek(0x9FFF, 0x000F), 0x5A);
}

}  // namespace

/*
 * Turns a wire-frame cube over a still picture while palette entries 1 to 128 cycle, then hands
 * over to the second dot scroller. VectorBox prepares what WireCube relies on: the sine table, the
 * picture in PageA and the palette in CubePalette. In each frame WireCube projects the corners
 * into CubeScreenX and CubeScreenY, steps the palette, copies the clean page to the screen and
 * draws the edges on top. The arithmetic is 16-bit integer throughout, with sines scaled by 128.
 */
#include "effects/dots/wire_cube.h"

#include <cmath>
#include <cstring>

#include "assets/regions.h"
#include "display/lines.h"
#include "display/mode13h.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/real_round.h"
#include "platform/pc.h"
#include "services/pages.h"
#include "state/demo_state.h"

const CubeVertex CubeVertices[8] = {
    {-25, 25, 25}, {25, 25, 25}, {25, -25, 25}, {-25, -25, 25},
    {-25, 25, -25}, {25, 25, -25}, {25, -25, -25}, {-25, -25, -25},
};

const std::uint8_t CubeEdges[12][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
};

std::int16_t CubeScreenX[8];
std::int16_t CubeScreenY[8];

namespace {

constexpr int kPaletteBytes = 768;
constexpr std::int16_t kEyeDistance = 150;
constexpr std::int16_t kCentreX = 160;
constexpr std::int16_t kCentreY = 75;

// 16-bit signed arithmetic: products and quotients keep their low word; div truncates to zero.
std::int16_t Mul(std::int16_t p, std::int16_t q) {
  pc::Charge(pc::Cost::Instr, 3);  // load, IMUL, store
  return static_cast<std::int16_t>(p * q);
}
std::int16_t Div(std::int16_t p, std::int16_t q) {
  pc::Charge(pc::Cost::Instr, 6);  // CWD, IDIV and the moves around it
  return static_cast<std::int16_t>(p / q);
}
std::int16_t Add(std::int16_t p, std::int16_t q) {
  pc::Charge(pc::Cost::Instr);
  return static_cast<std::int16_t>(p + q);
}
std::int16_t Sub(std::int16_t p, std::int16_t q) {
  pc::Charge(pc::Cost::Instr);
  return static_cast<std::int16_t>(p - q);
}

void ReadAssetBlock(std::uint32_t offset, std::uint16_t seg, std::uint16_t off, std::uint16_t count) {
  pc::Dos& dos = pc::DOS();
  pc::FileRec& f = Demo().AssetFile;
  dos.Assign(f, assets::kAssetFileName);
  dos.Reset(f);
  dos.Seek(f, offset);
  dos.BlockRead(f, seg, off, count);
  dos.Close(f);
}

}  // namespace

void FillCubeWaveTable() {
  DemoState& d = Demo();
  for (int i = 0; i <= 255; ++i) {
    pc::Charge(pc::Cost::FLd);
    pc::Charge(pc::Cost::FMul, 3);
    pc::Charge(pc::Cost::FDiv);
    pc::Charge(pc::Cost::FSinCos);
    pc::Charge(pc::Cost::Instr, 6);
    // The period is 255, not 256, so entry 255 repeats entry 0.
    d.WaveTable[i] = RoundEven(128.0f * std::sin(Real{2} * kPi * static_cast<Real>(i) / 255.0f));
  }
}

std::int16_t ByteSin(std::uint8_t a) {
  pc::Charge(pc::Cost::Instr, 2);
  pc::Charge(pc::Cost::RamReadByte, 2);
  return Demo().WaveTable[a];
}

std::int16_t ByteCos(std::uint8_t a) {
  pc::Charge(pc::Cost::Instr, 5);
  pc::Charge(pc::Cost::RamReadByte, 2);
  // Three quarters of a turn ahead, which gives minus the cosine: -128 at angle 0. The sum is an
  // int, so it does not wrap at 256 before the remainder brings it to 0..254.
  return Demo().WaveTable[(a + 192) % 255];
}

// The sign turned by ByteCos cancels out, because each coordinate passes through two of the three
// turns. At angles 0, corner 0 (-25, 25, 25) comes back unchanged; its depth is 25 - 150 = -125,
// so x = 3750 / -125 + 160 = 130 and y = 30 + 75 = 105.
void ProjectCube(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  for (int j = 0; j < 8; ++j) {
    const std::int16_t X = CubeVertices[j].x, Y = CubeVertices[j].y, Z = CubeVertices[j].z;
    pc::Charge(pc::Cost::Instr, 6);
    // About the y axis by b, then about z by c (with the new X1), then about x by a.
    const std::int16_t X1 = Div(Sub(Mul(ByteCos(b), X), Mul(ByteSin(b), Z)), 128);
    const std::int16_t Y1 = Div(Sub(Mul(ByteCos(c), Y), Mul(ByteSin(c), X1)), 128);
    const std::int16_t Z1 = Div(Add(Mul(ByteCos(b), Z), Mul(ByteSin(b), X)), 128);
    const std::int16_t X2 = Div(Add(Mul(ByteCos(c), X1), Mul(ByteSin(c), Y)), 128);
    const std::int16_t Y2 = Div(Add(Mul(ByteCos(a), Y1), Mul(ByteSin(a), Z1)), 128);
    const std::int16_t Z2 = Div(Sub(Mul(ByteCos(a), Z1), Mul(ByteSin(a), Y1)), 128);
    // One-point perspective, the eye 150 units in front of the centre.
    const std::int16_t depth = Sub(Z2, kEyeDistance);
    CubeScreenX[j] = Add(Div(Mul(-kEyeDistance, X2), depth), kCentreX);
    CubeScreenY[j] = Add(Div(Mul(-kEyeDistance, Y2), depth), kCentreY);
  }
}

void LoadCubePalette() {
  DemoState& d = Demo();
  ReadAssetBlock(assets::RegionNo(6).offset, pc::kDataSeg, DataOffset(d.CubePalette), kPaletteBytes);
  pc::Regs r;
  r.ax = 0x1012;  // set a block of DAC registers
  r.bx = 0;
  r.cx = 256;
  r.es = pc::kDataSeg;
  r.dx = DataOffset(d.CubePalette);
  pc::Intr10(r);
}

void RotatePalette() {
  pc::Charge(pc::Cost::Call);
  std::uint8_t* p = Demo().CubePalette;
  std::uint8_t saved[3];
  std::memcpy(saved, p + 3, 3);
  // The ranges overlap, hence memmove. Entry 128 briefly takes the colour of 129, then gets the
  // saved entry 1; entry 129 itself stays.
  std::memmove(p + 3, p + 6, 384);  // entries 2..129 down to 1..128
  std::memcpy(p + 384, saved, 3);
  pc::Charge(pc::Cost::RamReadByte, 3);
  pc::Charge(pc::Cost::RamWriteByte, 3);
  pc::Charge(pc::Cost::RamMoveWord, 384 / 2);
  pc::Charge(pc::Cost::Instr, 10);
}

void WritePalette() {
  pc::Charge(pc::Cost::Call);
  const std::uint8_t* p = Demo().CubePalette;
  // One index write is enough, as the DAC moves to the next entry after every third data byte.
  pc::Out8(0x3C8, 0);
  for (int i = 0; i < kPaletteBytes; ++i) {
    pc::Charge(pc::Cost::RamReadByte);
    pc::Charge(pc::Cost::Instr, 2);
    pc::Out8(0x3C9, p[i]);
  }
}

void WireCube() {
  DemoState& d = Demo();
  std::uint8_t a = 0, b = 0, c = 0;
  for (d.FrameIndex = 0; d.FrameIndex < kCubeFrames; ++d.FrameIndex) {
    pc::Charge(pc::Cost::Instr, 3);
    WaitRetrace();
    for (d.PosX = 0;; ++d.PosX) {
      pc::Charge(pc::Cost::Instr, 3);
      PlotPixel(static_cast<std::uint16_t>(d.PosX), kCubeBlackRow, 0, d.PageA.seg);
      if (d.PosX == 319) break;
    }
    ProjectCube(a, b, c);
    ++a;
    --b;
    ++c;
    pc::Charge(pc::Cost::Instr, 6);
    RotatePalette();
    WritePalette();
    // The copy wipes the last frame's edges. Edges go to the screen only, so the page stays clean
    // for the next frame.
    CopyPage(d.PageA.seg, ScreenSeg);
    for (const auto& e : CubeEdges) {
      pc::Charge(pc::Cost::Instr, 8);
      DrawLine(static_cast<std::uint16_t>(CubeScreenX[e[0]]), static_cast<std::uint16_t>(CubeScreenY[e[0]]),
               static_cast<std::uint16_t>(CubeScreenX[e[1]]), static_cast<std::uint16_t>(CubeScreenY[e[1]]),
               kCubeEdgeColour, ScreenSeg);
    }
  }
  FadeToBlack();
}

void VectorBox() {
  DemoState& d = Demo();
  SetMode13h();
  FillCubeWaveTable();
  AllocPage(d.PageA);
  // Needs the page allocated above, because the picture is read straight into its segment.
  ReadAssetBlock(assets::RegionNo(5).offset, d.PageA.seg, 0, kPageBytes);
  LoadCubePalette();
  WireCube();
  ReleasePage(d.PageA);
  SecondDotScroller();
}

// The wireframe cube over a palette-cycling picture (scene S5), integer arithmetic only.
#pragma once

#include <cstdint>

struct CubeVertex {
  std::int16_t x, y, z;
};

extern const CubeVertex CubeVertices[8];
extern const std::uint8_t CubeEdges[12][2];

// The corners of the last projection, screen coordinates.
extern std::int16_t CubeScreenX[8];
extern std::int16_t CubeScreenY[8];

inline constexpr std::uint8_t kCubeEdgeColour = 254;
inline constexpr std::uint16_t kCubeFrames = 701;
inline constexpr std::uint16_t kCubeBlackRow = 153;

// WaveTable[i] = Round(128 sin(2 pi i / 255)): a period of 255 entries.
void FillCubeWaveTable();
std::int16_t ByteSin(std::uint8_t a);
std::int16_t ByteCos(std::uint8_t a);
// Turns the eight corners by b about y, c about z, a about x and projects them with the eye
// 150 units in front of the centre, into CubeScreenX/CubeScreenY.
void ProjectCube(std::uint8_t a, std::uint8_t b, std::uint8_t c);

// Region 6 into CubePalette in one block, then into the DAC through INT 10h AX=1012h.
void LoadCubePalette();
// Entries 1..128 of CubePalette one position down, entry 1 to 128.
void RotatePalette();
// All 768 bytes of CubePalette to the DAC from entry 0.
void WritePalette();
// 701 frames of the turning cube over PageA, then the fade.
void WireCube();

// Scene S5: the picture, the cube, then the second dot-matrix scroller.
void VectorBox();

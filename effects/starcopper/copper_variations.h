// The four copper variations: a picture drawn once into PageA whose colour indices the six bars
// light. S8: the stencil bars and the diamond tunnel; S9 draws the ring tunnel's page under the
// second VESA picture; S10: the ring tunnel and the rolling wavy curtain.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kStencilColour = 222;
inline constexpr std::uint8_t kStencilWindow = 2;
inline constexpr std::uint16_t kCopperFrames = 501;  // S8's variations
inline constexpr std::uint16_t kRingFrames = 601;    // S10's variations

// Row r in colour r, then every non-window byte of the stencil in colour 222.
void DrawStencilPage();
// Four fans of 80 lines: the sides of 80 nested diamonds about (150, 90), diamond i in colour i.
void DrawDiamondPage();
// 80 concentric circles about (160, 100), radius r in colour r.
void DrawRingPage();
// The ring tunnel's page for S10: PageA allocated, WaveTable filled, the circles drawn.
void PrepareRingPage();
// CurtainWave (InnerWave) entry i = Round(4 sin(2i * pi / 16)) + 20.
void FillCurtainWave();
// Column c of the curtain in colour c, shifted right in each row by that row's CurtainWave entry.
void DrawCurtainPage();

void StencilBars();
void DiamondTunnel();
// S8: the stencil bars, then the diamond tunnel.
void StencilAndDiamonds();
// S9: the second VESA picture; the ring page is drawn while it stays up, then it fades.
void SecondVesaPicture();
void RingTunnel();
void WavyCurtain();
// S10: the ring tunnel's frames, then the wavy curtain.
void RingsAndCurtain();

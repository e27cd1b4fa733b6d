/*
 * Plays the greetings scene: a banner over five rings of dots, with text running round the rings
 * by palette changes alone. LayDotRings gives each dot its own palette index, so the frame loop
 * draws no pixels. GreetingsScroll builds the text map and the still picture first, then has
 * DotScrollFrame colour those indices from the map, once per frame. Loop counters and scratch
 * values live in the shared DemoState.
 */
#include "effects/dots/greetings.h"

#include <cmath>

#include "assets/regions.h"
#include "display/lines.h"
#include "display/mode13h.h"
#include "effects/dots/dot_font.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/real_round.h"
#include "platform/pc.h"
#include "services/escape_poll.h"
#include "state/demo_state.h"

// 7 spaces, six groups separated by " - ", 4 spaces: 75 characters.
const char kGreetingsText[] =
    "       INK OWLS - MOTH JAM - KELP RIOT - ZINC GULL - TAR FOX - SALT EEL    ";

namespace {

constexpr int kRings = 5;
constexpr int kRingDots = 39;
constexpr std::uint16_t kBannerRows = 50;

void DrawBanner() {
  DemoState& d = Demo();
  pc::Dos& dos = pc::DOS();
  dos.Assign(d.AssetFile, assets::kAssetFileName);
  dos.Reset(d.AssetFile);
  dos.Seek(d.AssetFile, assets::RegionNo(17).offset);
  for (d.PosY = 0;; ++d.PosY) {
    for (d.PosX = 0;; ++d.PosX) {
      d.ScratchByte = dos.ReadByte(d.AssetFile);
      pc::Charge(pc::Cost::Instr, 4);
      PlotPixel(static_cast<std::uint16_t>(d.PosX), static_cast<std::uint16_t>(d.PosY), d.ScratchByte, ScreenSeg);
      if (d.PosX == 319) break;
    }
    if (d.PosY == kBannerRows - 1) break;
  }
  dos.Close(d.AssetFile);
}

}  // namespace

void LayDotRings() {
  DemoState& d = Demo();
  for (d.CircleCounter = 0; d.CircleCounter < kRings; ++d.CircleCounter) {
    d.RingStep = static_cast<std::int16_t>(70 - 8 * d.CircleCounter);  // the radius
    d.ColumnPhase = 0;
    for (d.RingDot = 1; d.RingDot <= kRingDots; ++d.RingDot) {
      d.ColumnPhase += 0.16f;
      pc::Charge(pc::Cost::FLd, 3);
      pc::Charge(pc::Cost::FAdd, 3);
      pc::Charge(pc::Cost::FSinCos, 2);
      pc::Charge(pc::Cost::FMul, 2);
      pc::Charge(pc::Cost::Instr, 10);
      const Real t = d.ColumnPhase;
      const auto x = static_cast<std::int16_t>(kRingCentreX + RoundEven(d.RingStep * std::sin(t)));
      const auto y = static_cast<std::int16_t>(kRingCentreY + RoundEven(d.RingStep * std::cos(t)));
      // Indices run backwards along a ring because the map shifts to the left: dot 1 of ring 0
      // gets 39 and dot 39 gets 1, so text enters at dot 1 and leaves at dot 39. No dot gets a
      // multiple of 40.
      d.RingIndex = static_cast<std::int16_t>(40 * (d.CircleCounter + 1) - d.RingDot);
      DrawDot(x, y, static_cast<std::uint8_t>(d.RingIndex));
    }
  }
}

void DrawRingGate() {
  // Must come after LayDotRings, since the box paints over the place where the rings begin and
  // end.
  FillBox(150, 160, 170, 200, 0, ScreenSeg);
  DrawLine(150, 160, 170, 180, kTriangleColour, ScreenSeg);
  DrawLine(150, 200, 170, 180, kTriangleColour, ScreenSeg);
  DrawLine(150, 160, 150, 200, kTriangleColour, ScreenSeg);
}

std::uint16_t GreetingsPause() {
  switch (Demo().SpeedClass) {
    case 1: return 70;
    case 2: return 100;
    case 3: return 200;
    // Other classes add no pause; the retrace in DotScrollFrame alone sets the pace.
    default: return 0;
  }
}

void GreetingsScroll() {
  DemoState& d = Demo();
  SetMode13h();
  d.ScrollText.Assign(kGreetingsText);
  BuildDotTextMap(d.ScrollText);
  BlackPalette();  // the banner shows all at once when its palette comes
  DrawBanner();
  ReadPaletteBlock(assets::RegionNo(18).offset);
  LayDotRings();
  DrawRingGate();
  // Five map columns per character: 75 characters give 375 frames.
  const unsigned frames = 5u * d.DotTextLength;
  for (d.FrameIndex = 0; d.FrameIndex < frames; ++d.FrameIndex) {
    pc::Charge(pc::Cost::Instr, 3);
    // Escape leaves the scene from here by an exception, so the fade is reached only after the
    // last frame.
    PollEscape(kHoldNothing);
    DotScrollFrame();
    pc::DOS().Delay(GreetingsPause());
  }
  FadeToBlack();
}

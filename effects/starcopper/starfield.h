// The 51-star starfield flying out of the centre of the screen, and the BigFont messages written
// or scrolled over it. Stars live only in the screen: every CopyPage of PageA wipes them and the
// next starfield frame draws them again.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int kStarCount = 51;
inline constexpr std::uint16_t kStarCentreX = 160;
inline constexpr std::uint16_t kStarCentreY = 100;
inline constexpr std::uint8_t kFarStarColour = 7;
inline constexpr std::uint8_t kNearStarColour = 31;
inline constexpr std::int16_t kFarthestZ = 20000;
inline constexpr int kFramesPerLetter = 11;

// One coordinate of the projection: Round(product / 200) + centre, in 16 bits.
std::uint16_t ProjectStar(std::int32_t product, std::uint16_t centre);
// The colour of a star at scale z: z div 150 + 6, at most 31.
std::uint8_t StarColour(std::int16_t z);
// New seed from the clock; every star in the 100x100 box at z 200..1099, standing still.
void InitStars();
// Erases star n where it stands (16-bit products) and puts it back near the centre at z 200..299.
void ResetStar(std::uint16_t n);
// One frame of all 51 stars on the screen: erase, move, draw or reset, speed up.
void StepStars();
// s letter by letter into PageA at (x, y), 11 starfield frames with a page copy after each letter.
void StarText(std::uint16_t x, std::uint16_t y, std::string_view s);
// s scrolled into rows 100..115 of PageA from the right, one glyph column and a starfield frame
// per page copy, a blank column after each letter.
void StarScroll(std::string_view s);

// The three interludes.
void CopperInterlude();     // S7: "AND NOW SOME" / "COPPER VARIATIONS!"
void SurpriseInterlude();   // S13: "THE SURPRISE!!!" / "WASHMACHINE" / "WITHOUT CENTRIFUGE!"
void GreetingsInterlude();  // S15: the greetings announcement scrolling in

extern const char kGreetingsAnnouncement[];

#include "driver/sequence.h"

#include <string>

#include "driver/setup.h"
#include "effects/dots/dot_scroller.h"
#include "effects/dots/greetings.h"
#include "effects/dots/wire_cube.h"
#include "effects/pictures/hardware_scroll.h"
#include "effects/pictures/star_wars.h"
#include "effects/pictures/vesa_picture.h"
#include "effects/pictures/wobble.h"
#include "effects/starcopper/copper_variations.h"
#include "effects/starcopper/starfield.h"
#include "effects/text/credits.h"
#include "effects/text/title_cards.h"
#include "platform/pc.h"
#include "services/exit_screen.h"

void BeginScene(int n) { pc::Marker("scene S" + std::to_string(n)); }

// S1 to S17 in playing order. Each scene starts with its marker; the steps between the scene
// procedures (mode sets, pages, holds, fades, releases) stand here where the scene does not
// own them. A scene stands in this list once it has been built.
//
// Heap buffers, and who holds them. Every scene releases what it allocated before the next one
// starts, except two that pass on: font A's buffer from the title cards (S1) to the first
// picture (S2, which releases it), and the ring page PageA from S9 to S10 (its first half
// releases it). So when a scene starts the heap is empty, but for those two. The escape polls
// release what their scene holds at that moment:
//   S1, S2: BigFontBuffer           S3, S17: BigFontBuffer, PageA, PageB
//   S6: PageA, PageB                S8, S10: PageA
//   S12, S16: nothing               the other scenes do not poll
void PlayScene(int n) {
  BeginScene(n);
  switch (n) {
    // S1: LoadBigFontA, mode 13h, the five title cards; the BigFont buffer stays for S2.
    case 1: return TitleCards();

    // S2: keyboard masked, the first VESA picture held with polls; releases font A's buffer.
    case 2: return FirstVesaPicture();

    // S3: the perspective text crawl over the stars, with its font and pages.
    case 3: return StarWarsScroll();

    // S4: the first dot-matrix scroller, laid out under a black palette; ends in a cut.
    case 4: return FirstDotScroller();

    // S5: the cube over the cycling picture in its own page, the fade, then the second scroller.
    case 5: return VectorBox();

    // S6: the picture wobble and the raster stretch, with its own pages.
    case 6: return PictureWobble();

    // S7: "AND NOW SOME COPPER VARIATIONS!" over the starfield, unpaced; ends in a cut.
    case 7: return CopperInterlude();

    // S8: the stencil bars, then the diamond tunnel, each in its own mode set and page.
    case 8: return StencilAndDiamonds();

    // S9: the second VESA picture stands while the ring page (PageA, kept for S10) is drawn.
    case 9: return SecondVesaPicture();

    // S10: the rings from S9's page, then the rolling curtain; both end in a cut.
    case 10: return RingsAndCurtain();

    // S11: the third dot-matrix scroller; it leaves PosX 399 and PosY 4 for S12.
    case 11: return ThirdDotScroller();

    // S12: the hardware scroll, from the view position the third scroller left in PosX, PosY.
    case 12: return HardwareScroll();

    // S13: the surprise announced over the starfield; the VESA mode switch of S14 cuts it.
    case 13: return SurpriseInterlude();

    // S14: the surprise, held without polls.
    case 14: return SurprisePicture();

    // S15: the greetings announcement scrolling in over the starfield; ends in a cut.
    case 15: return GreetingsInterlude();

    // S16: the greetings on the dot rings under the banner, polled every frame; ends in a fade.
    case 16: return GreetingsScroll();

    // S17: the credits roll, which ends in ExitDemo.
    case 17: return Credits();
  }
}

void RunDemo() {
  StartUp();
  BeginScene(0);
  SetupScreen();
  for (int n = 1; n <= kSceneCount; ++n) PlayScene(n);
  ExitDemo();
}

int RunProgram() {
  try {
    RunDemo();
  } catch (const pc::ProgramEnd& e) {
    return e.code;
  } catch (const pc::RunError& e) {
    pc::DOS().ReportRunError(e);
    return e.number;
  }
}

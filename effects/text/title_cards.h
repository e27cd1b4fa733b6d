// Scene S1: five title cards in BigFont A, each faded in through palette entry 254, held with
// escape polls and faded out.
#pragma once

void TitleCards();

// The off-screen pages a scene takes from the heap and gives back.
#pragma once

struct FarPtr;

// Allocates a 64000-byte page into PageA/PageB; releases it.
void AllocPage(FarPtr& page);
void ReleasePage(FarPtr& page);

/*
 * Hands out heap blocks used from offset 0, so release needs only the segment.
 */
#include "services/pages.h"

#include "display/mode13h.h"
#include "platform/pc.h"
#include "state/demo_state.h"

void AllocPage(FarPtr& page) {
  page.seg = pc::DOS().GetMem(kPageBytes);
  page.ofs = 0;
}

void ReleasePage(FarPtr& page) { pc::DOS().FreeMem(page.seg, kPageBytes); }

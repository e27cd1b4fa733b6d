/*
 * Overlays the show's variables on emulated RAM, looked up through the machine at each call.
 */
#include "state/demo_state.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "platform/machine.h"

static_assert(std::is_trivially_copyable_v<DemoState>);
static_assert(sizeof(DemoState) < 0x8000, "DemoState must fit the first half of the data segment");

DemoState& Demo() {
  std::uint8_t* p = pc::M().RamPointer(pc::kDataSeg, kDemoStateOffset, sizeof(DemoState));
  return *std::launder(reinterpret_cast<DemoState*>(p));
}

void ResetDemoState() {
  std::uint8_t* p = pc::M().RamPointer(pc::kDataSeg, kDemoStateOffset, sizeof(DemoState));
  // Clears padding bytes too, which the value-initialisation below need not touch.
  std::memset(p, 0, sizeof(DemoState));
  new (p) DemoState{};
}

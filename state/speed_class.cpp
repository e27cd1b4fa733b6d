/*
 * Reads SpeedClass afresh on each call to pick its timing row.
 */
#include "state/speed_class.h"

#include <stdexcept>
#include <string>

#include "state/demo_state.h"

const SpeedClassRow& SpeedRow() {
  const std::uint8_t c = Demo().SpeedClass;
  if (c < 1 || c > 3) throw std::logic_error("SpeedClass " + std::to_string(c) + " is not 1, 2 or 3");
  // Class 3 takes index 2, the last row.
  return kSpeedClassTable[c - 1];
}

// --time-of-day: any text as HH:MM:SS.
#include <cstdio>

#include "fuzz/fuzz_util.h"
#include "host/common/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t seconds = 0;
  if (!host::ParseTimeOfDay(nlfuzz::Text(data, size), &seconds)) return 0;
  nlfuzz::Expect(seconds < 86400, "a time of day past midnight: " + std::to_string(seconds));
  // The key log writes it as HH:MM:SS; that reads back as the same second.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::uint32_t again = 0;
  nlfuzz::Expect(host::ParseTimeOfDay(text, &again) && again == seconds, std::string("does not read back: ") + text);
  return 0;
}

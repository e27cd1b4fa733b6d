/*
 * Runs a table of texts through ParseTimeOfDay, checking acceptance and, for accepted ones, the
 * seconds since midnight.
 */
#include <gtest/gtest.h>

#include "host/common/options.h"

namespace {

TEST(TimeOfDay, DigitsOnlyAndInRange) {
  struct Case {
    const char* text;
    bool ok;
    // 9:05:7 gives 9*3600 + 5*60 + 7 = 32707; not compared for refused texts.
    std::uint32_t seconds;
  } cases[] = {
      {"12:00:00", true, 43200}, {"0:0:0", true, 0},     {"23:59:59", true, 86399}, {"9:05:7", true, 32707},
      {"24:00:00", false, 0},    {"12:60:00", false, 0}, {"12:00:60", false, 0},    {"012:00:00", false, 0},
      {"+1:2:3", false, 0},      {" 1:2:3", false, 0},   {"1:2:3 ", false, 0},      {"-1:00:00", false, 0},
      {"12:00", false, 0},       {"12:00:00:00", false, 0}, {"4294967296:00:00", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a result left unwritten shows up even for 0:0:0.
    std::uint32_t s = 99;
    EXPECT_EQ(host::ParseTimeOfDay(c.text, &s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
}

}  // namespace

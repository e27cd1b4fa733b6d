// --start-at: any text as a scene or a virtual time.
#include "fuzz/fuzz_util.h"
#include "host/common/seek.h"

// Checks that a rejected --start-at text yields a one-line error, while an accepted one yields a
// scene from 0 to kLastScene or a time of at most 10^6 virtual seconds, and that its description
// is one line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::StartAt at;
  std::string error;
  if (!host::ParseStartAt(nlfuzz::Text(data, size), &at, &error)) {
    nlfuzz::ExpectOneLine(error, "the --start-at parser");
    return 0;
  }
  if (at.kind == host::StartAt::Kind::Scene) {
    nlfuzz::Expect(at.scene >= 0 && at.scene <= host::kLastScene, "scene out of range");
  } else {
    nlfuzz::Expect(at.kind == host::StartAt::Kind::Time, "--start-at gave neither a scene nor a time");
    nlfuzz::Expect(at.time <= 1'000'000 * pc::kPicosPerSecond, "--start-at time past 10^6 s");
  }
  nlfuzz::ExpectOneLine(at.Describe(), "StartAt::Describe");
  return 0;
}

// --keys: any text as a key script.
#include "fuzz/fuzz_util.h"
#include "host/common/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<host::ScriptedKey> keys;
  std::string error;
  if (!host::ParseKeyScript(nlfuzz::Text(data, size), &keys, &error)) {
    nlfuzz::ExpectOneLine(error, "the key script parser");
    nlfuzz::Expect(error.rfind("key script, token ", 0) == 0, "key script message without its token: " + error);
    return 0;
  }
  // Keys reach the keyboard in the order of the script; a time never runs backwards.
  for (std::size_t i = 1; i < keys.size(); ++i)
    nlfuzz::Expect(keys[i].time >= keys[i - 1].time, "key script times go backwards at key " + std::to_string(i));
  return 0;
}

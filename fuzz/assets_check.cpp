// neonlagoon-assets check: any bytes as neonlago.dat.
#include "assets/regions.h"
#include "fuzz/fuzz_util.h"
#include "tools/assets/check.h"

// Holds the check's rows to what the input's size alone decides: whatever the bytes say, the row
// for region 0 comes first, and its ok tells whether the file is long enough.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> dat(data, data + size);
  const std::vector<assettool::CheckRow> rows = assettool::CheckAssets(dat);
  nlfuzz::Expect(!rows.empty() && rows[0].region == 0, "check gave no row for the file");
  nlfuzz::Expect(rows[0].ok == (size >= assets::kAssetFileSize), "check got the file size wrong");
  // A file one byte under kAssetFileSize must give 1 row, one of that size or more 12.
  nlfuzz::Expect(rows.size() == (size >= assets::kAssetFileSize ? 12u : 1u), "check left out regions");
  for (const auto& r : rows) nlfuzz::ExpectOneLine(r.detail, "check");
  const std::string table = assettool::FormatCheckTable("neonlago.dat", rows);
  nlfuzz::Expect(table.size() > rows.size() && table.back() == '\n', "check printed no table");
  return 0;
}

// The margin audit (built with NL_MARGIN_AUDIT): how close each conversion of a real result to an
// integer comes to a decision boundary (n + 1/2 for the roundings to nearest, an integer for the
// truncation), relative to the value's size: |v - boundary| / max(1, |v|). Per place in the
// source the smallest margin, the value it was seen at and the number of conversions; with
// NL_MARGIN_REPORT=FILE in the environment they are written to FILE at exit, one line a place,
// smallest first: "<margin> <file>:<line> <rounding> <value> <count>".
#include "platform/real.h"

#if NL_MARGIN_AUDIT

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pc {
namespace {

struct Place {
  long double margin = 1.0L;
  long double value = 0.0L;
  std::uint64_t count = 0;
  Rounding kind = Rounding::HalfEven;
};

const char* KindName(Rounding kind) {
  switch (kind) {
    case Rounding::HalfEven: return "half-even";
    case Rounding::HalfAway: return "half-away";
    case Rounding::Truncate: return "truncate";
  }
  return "?";
}

class Audit {
 public:
  ~Audit() {
    const char* path = std::getenv("NL_MARGIN_REPORT");
    if (!path || !*path) return;
    // One place may come under several copies of its file name (one per translation unit).
    std::map<std::pair<std::string, int>, Place> merged;
    for (const auto& [where, p] : places_) {
      Place& m = merged[{where.first, where.second}];
      if (m.count == 0 || p.margin < m.margin) m.margin = p.margin, m.value = p.value, m.kind = p.kind;
      m.count += p.count;
    }
    std::vector<std::pair<std::pair<std::string, int>, Place>> rows(merged.begin(), merged.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.margin < b.second.margin; });
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
      std::fprintf(stderr, "neonlagoon: cannot write the margin report %s\n", path);
      return;
    }
    for (const auto& [where, p] : rows)
      std::fprintf(f, "%.6Le %s:%d %s %.21Lg %llu\n", p.margin, where.first.c_str(), where.second, KindName(p.kind),
                   p.value, static_cast<unsigned long long>(p.count));
    std::fclose(f);
  }

  void Note(long double v, Rounding kind, const char* file, int line) {
    const long double size = std::max(1.0L, std::fabs(v));
    long double distance;
    if (kind == Rounding::Truncate) {
      const long double a = std::fabs(v), f = a - std::floor(a);
      distance = std::min(f, 1.0L - f);
    } else {
      distance = std::fabs(v - (std::floor(v) + 0.5L));
    }
    Place& p = places_[{file, line}];
    const long double margin = distance / size;
    if (p.count == 0 || margin < p.margin) {
      p.margin = margin;
      p.value = v;
      p.kind = kind;
    }
    ++p.count;
  }

 private:
  std::map<std::pair<const char*, int>, Place> places_;
};

Audit& TheAudit() {
  static Audit audit;
  return audit;
}

}  // namespace

void AuditRounding(long double v, Rounding kind, const char* file, int line) { TheAudit().Note(v, kind, file, line); }

}  // namespace pc

#endif

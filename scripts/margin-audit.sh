#!/usr/bin/env bash
# The margin audit: plays whole shows on a build made with NL_MARGIN_AUDIT (preset `audit`), one
# for each speed class and monitor kind (keys "1 1" .. "3 2", the machine the setup's answer
# picks), and checks that no conversion of a real result to an integer came nearer than 1e-9
# (relative to the value's size) to a rounding boundary. Prints the smallest margin of each place
# over all shows, the smallest overall with where it occurred.
#
# Usage: scripts/margin-audit.sh [--build-dir DIR] [--jobs N]
#   --build-dir DIR   the audit build (default: build/audit, configured and built if needed)
#   --jobs N          shows played at once (default: 6)
# Exit status 0 when every margin is at least 1e-9, 1 when one is smaller or a show failed, 2 for
# bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

build_dir="$root/build/audit" jobs=6
while (( $# )); do
  case "$1" in
    --build-dir) build_dir="$(realpath -m "${2:?--build-dir needs a folder}")"; shift ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "margin-audit: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "margin-audit: --jobs takes a positive number" >&2; exit 2; }

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake --preset audit >/dev/null
  build_dir="$root/build/audit"
fi
grep -q '^NL_MARGIN_AUDIT:BOOL=ON' "$build_dir/CMakeCache.txt" ||
  { echo "margin-audit: $build_dir is not a build with NL_MARGIN_AUDIT=ON" >&2; exit 2; }
cmake --build "$build_dir" --target neonlagoon default_assets >/dev/null

out=$(mktemp -d "${TMPDIR:-/tmp}/margin-audit.XXXXXX")
trap 'rm -rf "$out"' EXIT

shows=("1 1" "1 2" "2 1" "2 2" "3 1" "3 2")
play() {
  local keys="$1" name="${1// /}"
  if (cd "$build_dir" && NL_MARGIN_REPORT="$out/margins-$name.txt" ./neonlagoon --headless --keys "$keys" \
        --time-of-day 12:00:00 >"$out/console-$name.txt" 2>&1); then
    echo ok >"$out/status-$name"
  else
    echo "exit $?" >"$out/status-$name"
  fi
}
running=0
for keys in "${shows[@]}"; do
  play "$keys" &
  if (( ++running >= jobs )); then wait -n; running=$((running - 1)); fi
done
wait

failed=0
for keys in "${shows[@]}"; do
  name="${keys// /}"
  status=$(cat "$out/status-$name")
  if [[ "$status" != ok || ! -s "$out/margins-$name.txt" ]]; then
    echo "show \"$keys\": $status, no margin report" >&2
    tail -3 "$out/console-$name.txt" >&2
    failed=1
  fi
done
(( failed == 0 )) || exit 1

# Per place: the smallest margin over all shows, its value and the conversions counted.
cat "$out"/margins-*.txt | awk '
  { key = $2; n[key] += $5
    if (!(key in m) || $1 + 0 < m[key] + 0) { m[key] = $1; kind[key] = $3; value[key] = $4 } }
  END { for (k in m) printf "%s %s %s %s %d\n", m[k], k, kind[k], value[k], n[k] }' |
  sort -g >"$out/all.txt"
printf '%-13s %-40s %-10s %-26s %s\n' margin place rounding "value at the margin" conversions
while read -r margin place kind value count; do
  printf '%-13s %-40s %-10s %-26s %s\n' "$margin" "$place" "$kind" "$value" "$count"
done <"$out/all.txt"
read -r margin place kind value count <"$out/all.txt"
echo "Smallest margin over ${#shows[@]} whole shows: $margin at $place ($kind of $value)"
if awk -v m="$margin" 'BEGIN { exit !(m + 0 >= 1e-9) }'; then
  echo "margin audit: passed (at least 1e-9)"
else
  echo "margin audit: FAILED, below 1e-9 at $place"
  exit 1
fi

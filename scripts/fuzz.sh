#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and fuzzes one target or all of them,
# each for SECONDS on the host's cores, one after the other.
#
# Usage: scripts/fuzz.sh TARGET|all SECONDS [--jobs N]
#   --jobs N   processes per target (default: the number of cores)
#   NL_FUZZ_DIR  where the corpora, crashes and logs are kept (default: ~/.cache/neonlagoon-fuzz),
#                outside the repository; a later run goes on from the corpus an earlier one left.
#
# A crash, sanitizer report, leak or hang (over 10 s for one input) is kept under
# $NL_FUZZ_DIR/TARGET/crashes; each is minimized and copied into fuzz/regressions/TARGET/
# (gzipped when large), where the test suite replays it, then moved to crashes/kept. The exit
# status is 1 when the run found any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: scripts/fuzz.sh TARGET|all SECONDS [--jobs N]" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
which="$1" seconds="$2"
shift 2
jobs=$(nproc)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --jobs) [[ $# -ge 2 ]] || usage; jobs="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || usage
[[ "$jobs" =~ ^[0-9]+$ && "$jobs" -gt 0 ]] || usage

targets=(keyscript keylog start_at time_of_day cli trace_options assets_check assets_unpack assets_pack show)
if [[ "$which" == all ]]; then
  chosen=("${targets[@]}")
else
  found=no
  for t in "${targets[@]}"; do [[ "$t" == "$which" ]] && found=yes; done
  [[ $found == yes ]] || { echo "fuzz.sh: unknown target $which (known: ${targets[*]}, all)" >&2; exit 2; }
  chosen=("$which")
fi

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing; run scripts/setup.sh fuzz" >&2; exit 2; }
work="${NL_FUZZ_DIR:-$HOME/.cache/neonlagoon-fuzz}"
mkdir -p "$work"
work=$(cd "$work" && pwd)
case "$work/" in "$root"/*) echo "fuzz.sh: NL_FUZZ_DIR must lie outside the repository" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
# The programs run from a copy, so that a rebuild during a long run changes nothing under it.
build="$work/build-$$"
mkdir -p "$build/fuzz"
cp "$root/build/fuzz/neonlago.dat" "$build/"
for t in "${chosen[@]}"; do cp "$root/build/fuzz/fuzz/fuzz_$t" "$build/fuzz/"; done
# The targets' scratch files, in memory where /dev/shm is; fork mode's processes end without
# removing theirs, so the run removes the folder.
scratch=$(mktemp -d /dev/shm/nl-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
export NL_FUZZ_SCRATCH="$scratch"
trap 'rm -rf "$build" "$scratch"' EXIT

# Seeds: the small ones kept in fuzz/corpus, and for the asset-file readers the default file.
seed() {
  local t="$1" dir="$2"
  mkdir -p "$dir"
  if [[ -d "fuzz/corpus/$t" ]]; then
    for f in fuzz/corpus/"$t"/*; do
      case "$f" in
        *.gz) gzip -dc "$f" > "$dir/$(basename "${f%.gz}")" ;;
        *) cp "$f" "$dir/" ;;
      esac
    done
  fi
  local dat="$build/neonlago.dat"
  case "$t" in
    assets_check | assets_unpack)
      cp "$dat" "$dir/default.dat"
      { cat "$dat"; printf 'tail'; } > "$dir/default-tail.dat"
      head -c 700000 "$dat" > "$dir/default-short.dat" ;;
    assets_pack) NL_FUZZ_WRITE_SEEDS="$dir" "$build/fuzz/fuzz_assets_pack" -runs=0 >/dev/null 2>&1 ;;
    show)
      # One input per scene that reads the file, budget 125 ms; every third draws pixels.
      for s in $(seq 0 13); do
        local b=$(( s % 3 == 0 ? 0x09 : 0x01 ))
        { printf "\\x$(printf %02x "$s")\\x$(printf %02x "$b")"; cat "$dat"; } > "$dir/scene-$s"
      done ;;
  esac
}

max_len_of() {
  case "$1" in
    assets_check | assets_unpack | show) echo 1300000 ;;
    assets_pack) echo 65536 ;;
    cli) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

found_any=no
summary=()
for t in "${chosen[@]}"; do
  dir="$work/$t"
  mkdir -p "$dir/corpus" "$dir/crashes" "$dir/logs"
  seed "$t" "$dir/seeds"
  echo "== $t: $seconds s on $jobs processes (corpus $dir/corpus)"
  log="$dir/logs/$(date -u +%Y%m%dT%H%M%S).log"
  (cd "$dir/logs" && "$build/fuzz/fuzz_$t" "$dir/corpus" "$dir/seeds" \
      -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len="$(max_len_of "$t")" \
      -artifact_prefix="$dir/crashes/" -close_fd_mask=3 -print_final_stats=1) > "$log" 2>&1 || true
  last=$(grep -a -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  # The edges the corpus covers, as one process loading it counts them.
  edges=$(cd "$dir/logs" && "$build/fuzz/fuzz_$t" "$dir/corpus" -runs=0 -max_len="$(max_len_of "$t")" \
            -close_fd_mask=3 2>&1 | grep -a -E 'INITED cov:' | sed -E 's/.* cov: ([0-9]+).*/\1/' || true)
  # This run's faults; those of earlier runs are in crashes/kept.
  crashes=()
  for c in "$dir"/crashes/*; do
    [[ -f "$c" && "$(basename "$c")" != min-* ]] && crashes+=("$c")
  done
  summary+=("$t: ${execs:-?} executions, ${edges:-?} edges, ${#crashes[@]} faults kept (log $log)")
  echo "${summary[-1]}"
  # Every fault: minimized, then kept as a regression input.
  for c in "${crashes[@]}"; do
    found_any=yes
    name=$(basename "$c")
    small="$dir/crashes/min-$name"
    if [[ ! -e "$small" ]]; then
      "$build/fuzz/fuzz_$t" "$c" -minimize_crash=1 -max_total_time=120 -timeout=10 \
        -exact_artifact_path="$small" -close_fd_mask=3 >/dev/null 2>&1 || true
      [[ -s "$small" ]] || cp "$c" "$small"
    fi
    mkdir -p "fuzz/regressions/$t"
    if [[ $(stat -c %s "$small") -gt 65536 ]]; then
      gzip -9c "$small" > "fuzz/regressions/$t/$name.gz"
    else
      cp "$small" "fuzz/regressions/$t/$name"
    fi
    echo "   fault kept: fuzz/regressions/$t/$name (replay: build/fuzz/fuzz/fuzz_$t fuzz/regressions/$t/$name)"
    mkdir -p "$dir/crashes/kept"
    mv "$c" "$small" "$dir/crashes/kept/"
  done
done
(( ${#chosen[@]} == 1 )) || printf '%s\n' "${summary[@]}"
[[ $found_any == no ]]

#!/usr/bin/env bash
# Guard for speed and portability changes: plays whole shows on this tree's build and on an older
# commit's build and compares what anyone could see: every frame hash, the trace event for event
# (port events too, in the configurations that ask for them), the console mirror, the exit status
# and the lossless master's bytes.
#
# Usage: scripts/compare-shows.sh [options] REV
#   REV                 the commit to compare against (built once in a cached worktree)
#   --video             record the .mkv master of every configuration (slow; by default only the
#                       short escape run is recorded)
#   --only NAME[,NAME]  run only these configurations (names as printed)
#   --jobs N            configurations played at once (default: cores / 2, at least 1)
#   --keep              keep the outputs of both builds (printed at the end)
#   --build-dir DIR     this tree's build to test (default: build/release, built if needed)
# Exit status 0 when every configuration is the same, 1 when any differs, 2 for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

video=0 only="" keep=0 rev="" build_dir="$root/build/release"
jobs=$(( $(nproc) / 2 )); (( jobs >= 1 )) || jobs=1
while (( $# )); do
  case "$1" in
    --video) video=1 ;;
    --only) only="${2:?--only needs a list}"; shift ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift ;;
    --keep) keep=1 ;;
    --build-dir) build_dir="$(realpath -m "${2:?--build-dir needs a folder}")"; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "compare-shows: unknown option $1" >&2; exit 2 ;;
    *) [[ -z "$rev" ]] || { echo "compare-shows: one REV only" >&2; exit 2; }; rev="$1" ;;
  esac
  shift
done
[[ -n "$rev" ]] || { usage >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "compare-shows: --jobs takes a positive number" >&2; exit 2; }
sha=$(git rev-parse --verify --quiet "$rev^{commit}") || { echo "compare-shows: no commit \"$rev\"" >&2; exit 2; }

# The older build: a detached worktree outside the repository, kept between runs.
base_build=$(scripts/build-rev.sh "$sha")
echo "Building this tree in $build_dir"
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target neonlagoon default_assets >/dev/null

out=$(mktemp -d "${TMPDIR:-/tmp}/compare-shows.XXXXXX")
cleanup() { if (( keep )); then echo "Outputs kept in $out"; else rm -rf "$out"; fi; }
trap cleanup EXIT

# name | machine | keys | what else: ports (the port list traced), video (the master recorded),
# short (played in a folder whose neonlago.dat is one byte short: the show's run-time error in S16)
all_ports=21,60,3C0,3C1,3C2,3C4,3C5,3C6,3C7,3C8,3C9,3CC,3CE,3CF,3D4,3D5,3DA
quiet_ports=21,60,3C0,3C1,3C2,3C4,3C5,3C6,3C7,3C8,3C9,3CC,3CE,3CF,3D4,3D5
configs=(
  "auto-11|auto|1 1|"
  "auto-22|auto|2 2|"
  "auto-31|auto|3 1|ports=$quiet_ports"
  "dx4-32|486dx4-100|3 2|"
  "386-21|386dx40|2 1|"
  "dx2-12|486dx2-66|1 2|"
  "486-31|486dx40|3 1|"
  "esc-31|auto|3 1 @10s <Esc>|ports=$all_ports video"
  "short-31|auto|3 1|short"
)

# Plays one configuration on one build: outputs in $out/<side>/<name>.*
play() {
  local side="$1" bin_dir="$2" name="$3" machine="$4" keys="$5" extra="$6"
  local dir="$out/$side" run_dir="$2"
  mkdir -p "$dir"
  local args=(--headless --machine "$machine" --keys "$keys" --time-of-day 12:34:56
              --frame-hashes "$dir/$name.hashes" --trace "$dir/$name.trace")
  local ports=""
  [[ "$extra" =~ ports=([0-9A-F,]+) ]] && ports="${BASH_REMATCH[1]}"
  if [[ -n "$ports" ]]; then
    args+=(--trace-events all --trace-ports "$ports")
  else
    args+=(--trace-events scene,marker,exit,frame,key,int10,mode,dos)
  fi
  if (( video )) || [[ "$extra" == *video* ]]; then args+=(--record "$dir/$name.mkv"); fi
  if [[ "$extra" == *short* ]]; then
    run_dir="$dir/$name.short"; mkdir -p "$run_dir"
    head -c 1295487 "$bin_dir/neonlago.dat" >"$run_dir/neonlago.dat"
  fi
  local status=0
  # No asset file from the user's data folder: each run plays the one of its own folder.
  (cd "$run_dir" && XDG_DATA_HOME="$dir/$name.data" "$bin_dir/neonlagoon" "${args[@]}" >"$dir/$name.stdout" \
     2>"$dir/$name.stderr") || status=$?
  echo "$status" >"$dir/$name.status"
  if [[ -f "$dir/$name.mkv" ]]; then
    sha256sum <"$dir/$name.mkv" | cut -d' ' -f1 >"$dir/$name.mkv.sha256"
    stat -c %s "$dir/$name.mkv" >>"$dir/$name.mkv.sha256"
    rm -f "$dir/$name.mkv"
  fi
  # Frame lines apart: their times are not part of the comparison (the other lines keep theirs).
  awk '$2 == "frame" { print $3, $4 > "/dev/stderr"; next } { print }' \
    "$dir/$name.trace" >"$dir/$name.events" 2>"$dir/$name.frames"
  rm -f "$dir/$name.trace"
}
export -f play
export out video

selected=()
for c in "${configs[@]}"; do
  name="${c%%|*}"
  if [[ -z "$only" || ",$only," == *",$name,"* ]]; then selected+=("$c"); fi
done
(( ${#selected[@]} )) || { echo "compare-shows: no configuration named in --only \"$only\"" >&2; exit 2; }

echo "Playing ${#selected[@]} configurations on both builds, $jobs at a time"
start=$(date +%s)
for c in "${selected[@]}"; do
  IFS='|' read -r name machine keys extra <<<"$c"
  printf '%s\0%s\0%s\0%s\0%s\0%s\0' old "$base_build" "$name" "$machine" "$keys" "$extra"
  printf '%s\0%s\0%s\0%s\0%s\0%s\0' new "$build_dir" "$name" "$machine" "$keys" "$extra"
done | xargs -0 -n 6 -P "$jobs" bash -c 'play "$@"' _

# Compares one output of both builds: prints nothing when equal, else what differs first.
differs() {
  local what="$1" a="$2" b="$3"
  if ! cmp -s "$a" "$b"; then
    local line
    line=$(diff <(cat "$a") <(cat "$b") | head -1 || true)
    echo "$what differ (first: $line)"
  fi
}

failed=0
for c in "${selected[@]}"; do
  IFS='|' read -r name machine keys extra <<<"$c"
  o="$out/old/$name" n="$out/new/$name"
  problems=()
  for part in status:"exit status" hashes:"frame hashes" events:"trace events" frames:"trace frame lines" \
              stdout:"console output" mkv.sha256:"master bytes"; do
    ext="${part%%:*}" what="${part#*:}"
    [[ -f "$o.$ext" || -f "$n.$ext" ]] || continue
    msg=$(differs "$what" "$o.$ext" "$n.$ext")
    [[ -z "$msg" ]] || problems+=("$msg")
  done
  frames=$(wc -l <"$n.hashes")
  events=$(wc -l <"$n.events")
  extras=""
  [[ -f "$n.mkv.sha256" ]] && extras=", master $(sed -n 2p "$n.mkv.sha256") bytes"
  if (( ${#problems[@]} )); then
    failed=1
    printf '%-11s DIFFERENT  machine %s, keys "%s": %s\n' "$name" "$machine" "$keys" "${problems[*]}"
  else
    printf '%-11s same       machine %s, keys "%s": exit %s, %s frames, %s trace lines%s\n' \
      "$name" "$machine" "$keys" "$(cat "$n.status")" "$frames" "$events" "$extras"
  fi
done
echo "Compared against ${sha:0:12} in $(( $(date +%s) - start )) s"
exit "$failed"

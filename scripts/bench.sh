#!/usr/bin/env bash
# Speed of the program as users run it: builds release and times the whole show headless, with
# frame hashes, with PNG frames into a temporary folder, and a recording in both containers.
# Prints one table (Markdown): wall time, speed against real time (virtual or video seconds per
# wall second) and peak resident memory, each the median of the runs; with --against REV, that
# commit's build (in a cached worktree outside the repository) is timed in the same run, turn
# about with this tree's, and the ratio (REV's wall time over this tree's) is given.
#
# Usage: scripts/bench.sh [options]
#   --against REV      also time the build of commit REV
#   --runs N           runs of every row and build, the median reported (default 3)
#   --full-recording   record the whole show (keys "2 1") instead of its last three scenes
#   --only LIST        rows to time, of: headless,hashes,frames,mkv,mp4 (default all)
#   --build-dir DIR    this tree's build (default build/release, built if needed)
# The machine's load shows in the figures: the table ends with the cores and load averages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

against="" runs=3 full=0 only="headless,hashes,frames,mkv,mp4" build_dir="$root/build/release"
while (( $# )); do
  case "$1" in
    --against) against="${2:?--against needs a commit}"; shift ;;
    --runs) runs="${2:?--runs needs a number}"; shift ;;
    --full-recording) full=1 ;;
    --only) only="${2:?--only needs a list}"; shift ;;
    --build-dir) build_dir="$(realpath -m "${2:?--build-dir needs a folder}")"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --runs takes a positive number" >&2; exit 2; }
for row in ${only//,/ }; do
  [[ " headless hashes frames mkv mp4 " == *" $row "* ]] || { echo "bench: no row \"$row\"" >&2; exit 2; }
done
command -v ffprobe >/dev/null || { echo "bench: ffprobe is needed (apt-get install ffmpeg)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is needed (apt-get install time)" >&2; exit 2; }

echo "Building this tree in $build_dir" >&2
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target neonlagoon default_assets >/dev/null
sides=("this tree|$build_dir")

if [[ -n "$against" ]]; then
  sha=$(git rev-parse --verify --quiet "$against^{commit}") || { echo "bench: no commit \"$against\"" >&2; exit 2; }
  base_build=$(scripts/build-rev.sh "$sha")  # the same builds as scripts/compare-shows.sh
  sides+=("$against|$base_build")
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

show=(--keys "3 1" --time-of-day 12:34:56)
if (( full )); then
  recording=(--keys "2 1" --time-of-day 12:34:56)
  recording_what='the whole show, keys "2 1"'
else
  recording=(--keys "2 1" --time-of-day 12:34:56 --start-at S15)
  recording_what='keys "2 1" from S15 to the end'
fi

# Row arguments; the output named OUT is removed after each run.
row_args() {
  case "$1" in
    headless) printf '%s\0' "${show[@]}" ;;
    hashes) printf '%s\0' "${show[@]}" --frame-hashes OUT ;;
    frames) printf '%s\0' "${show[@]}" --frames OUT ;;
    mkv) printf '%s\0' "${recording[@]}" --record OUT.mkv ;;
    mp4) printf '%s\0' "${recording[@]}" --record OUT.mp4 ;;
  esac
}
row_name() {
  case "$1" in
    headless) echo 'whole show headless, keys "3 1", nothing drawn' ;;
    hashes) echo 'the same with --frame-hashes' ;;
    frames) echo 'the same with --frames (PNGs into a temporary folder)' ;;
    mkv) echo "--record .mkv, $recording_what" ;;
    mp4) echo "--record .mp4, $recording_what" ;;
  esac
}

# The virtual length of the show (last frame's end) and of each recording (its duration).
virtual_seconds() {
  local bin="$1"
  (cd "$bin" && ./neonlagoon --headless "${show[@]}" --frame-hashes "$out/length.txt" >/dev/null)
  awk 'END { printf "%.3f", $2 / 1e12 }' "$out/length.txt"
  rm -f "$out/length.txt"
}

# One timed run: writes "wall_seconds peak_kb real_time_seconds" into $out/result.txt.
run_once() {
  local bin="$1" row="$2" virtual="$3"
  local args=()
  while IFS= read -r -d '' a; do args+=("${a//OUT/$out/run}"); done < <(row_args "$row")
  rm -rf "$out/run" "$out/run.mkv" "$out/run.mp4"
  if ! (cd "$bin" && /usr/bin/time -f "%e %M" -o "$out/time.txt" ./neonlagoon --headless "${args[@]}" \
          >/dev/null 2>"$out/stderr.txt"); then
    echo "bench: $bin/neonlagoon failed on the $row row:" >&2
    tail -5 "$out/stderr.txt" >&2
    exit 1
  fi
  local seconds="$virtual"
  if [[ "$row" == mkv || "$row" == mp4 ]]; then
    seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/run.$row")
  fi
  rm -rf "$out/run" "$out/run.mkv" "$out/run.mp4"
  echo "$(tail -1 "$out/time.txt") $seconds" >"$out/result.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A virtual
for s in "${sides[@]}"; do virtual["${s#*|}"]=$(virtual_seconds "${s#*|}"); done

declare -A walls rss videos
for (( i = 1; i <= runs; i++ )); do
  for row in ${only//,/ }; do
    for s in "${sides[@]}"; do
      bin="${s#*|}"
      echo "run $i/$runs: $row on ${s%%|*}" >&2
      run_once "$bin" "$row" "${virtual[$bin]}"
      read -r wall kb seconds <"$out/result.txt"
      walls["$row|$bin"]+="$wall "
      rss["$row|$bin"]+="$kb "
      videos["$row|$bin"]+="$seconds "
    done
  done
done

cell() {  # wall, speed against real time, peak RSS of one row on one build: medians
  local key="$1"
  local w v m
  w=$(tr ' ' '\n' <<<"${walls[$key]}" | grep . | median)
  v=$(tr ' ' '\n' <<<"${videos[$key]}" | grep . | median)
  m=$(tr ' ' '\n' <<<"${rss[$key]}" | grep . | median)
  awk -v w="$w" -v v="$v" -v m="$m" 'BEGIN { printf "%.2f s | %.1fx | %.0f MB", w, v / w, m / 1024 }'
}

echo
header="| what | this tree: wall | real time | peak RSS |"
rule="|---|---|---|---|"
if [[ -n "$against" ]]; then
  header+=" $against: wall | real time | peak RSS | ratio |"
  rule+="---|---|---|---|"
fi
echo "$header"
echo "$rule"
for row in ${only//,/ }; do
  line="| $(row_name "$row") | $(cell "$row|${sides[0]#*|}") |"
  if [[ -n "$against" ]]; then
    new=$(tr ' ' '\n' <<<"${walls[$row|${sides[0]#*|}]}" | grep . | median)
    old=$(tr ' ' '\n' <<<"${walls[$row|${sides[1]#*|}]}" | grep . | median)
    line+=" $(cell "$row|${sides[1]#*|}") | $(awk -v a="$old" -v b="$new" 'BEGIN { printf "%.1fx", a / b }') |"
  fi
  echo "$line"
done
echo
echo "Medians of $runs runs; real time: ${virtual[${sides[0]#*|}]} s of virtual time for the show, the file's duration for a recording; $(nproc) cores, load average $load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after."

#!/usr/bin/env bash
# The cross-platform check: whole shows on 386dx40 give the same --frame-hashes as the native
# x86-64 GCC build in each of: native Clang; the build whose real arithmetic is double
# (NL_REAL_DOUBLE); ARM64 (g++-aarch64-linux-gnu) run under qemu-user-static; WebAssembly
# (Debian's emscripten) run by node. The Debian packages it needs are installed when missing.
#
# Usage: scripts/cross-check.sh [--shows KEYS[,KEYS]] [--only NAME[,NAME]] [--reference DIR] [--jobs N]
#   --shows K,...   the key scripts of the shows (default: "3 1,1 2,2 1")
#   --only NAME,... only these builds besides the reference: clang, double, arm64, wasm
#   --reference DIR an existing GCC release build to take as the reference (e.g. build/release);
#                   by default one is made in build/cross/gcc
#   --jobs N        build jobs and shows played at once (default: the cores, at most 8)
# Builds go to build/cross/<name>. One line per build and platform; exit status 0 when every
# show of every build is the same as the reference's, 1 when one differs or fails, 2 for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

shows_arg="3 1,1 2,2 1" only="clang,double,arm64,wasm" reference=""
jobs=$(nproc); (( jobs <= 8 )) || jobs=8
while (( $# )); do
  case "$1" in
    --shows) shows_arg="${2:?--shows needs key scripts}"; shift ;;
    --only) only="${2:?--only needs a list}"; shift ;;
    --reference) reference="$(realpath -m "${2:?--reference needs a folder}")"; shift ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "cross-check: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "cross-check: --jobs takes a positive number" >&2; exit 2; }
IFS=, read -r -a shows <<<"$shows_arg"
IFS=, read -r -a builds <<<"$only"
for b in "${builds[@]}"; do
  case "$b" in clang|double|arm64|wasm) ;; *) echo "cross-check: no build \"$b\" (clang, double, arm64, wasm)" >&2; exit 2 ;; esac
done

packages=(clang)
for b in "${builds[@]}"; do
  case "$b" in
    arm64) packages+=(g++-aarch64-linux-gnu qemu-user-static) ;;
    wasm) packages+=(emscripten) ;;
  esac
done
scripts/apt-install.sh "${packages[@]}"

out="$root/build/cross"
mkdir -p "$out"
log="$out/build.log"
: >"$log"
plain=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DNL_BUILD_TESTS=OFF -DNL_BUILD_BENCHMARKS=OFF)
# emscripten 3.1.6's optimiser needs node-acorn, which Debian keeps in its node modules folder.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

build() {  # name, then cmake's configure arguments
  local name="$1"; shift
  local started=$SECONDS
  if ! { cmake -S "$root" -B "$out/$name" "$@" && cmake --build "$out/$name" -j "$jobs" --target neonlagoon default_assets; } >>"$log" 2>&1; then
    echo "cross-check: the $name build failed (see $log)" >&2
    return 1
  fi
  echo "built $name in $((SECONDS - started)) s" >>"$log"
}

# name | what it is | how it runs (in its build folder)
declare -A describe run
describe[gcc]="x86-64, GCC $(gcc -dumpversion), long double (reference)"
describe[clang]="x86-64, Clang $(clang -dumpversion 2>/dev/null || echo '?')"
describe[double]="x86-64, GCC, Real = double"
describe[arm64]="ARM64, GCC cross, qemu-user-static"
describe[wasm]="WebAssembly, emscripten, node $(node --version 2>/dev/null || echo '?')"
run[gcc]="./neonlagoon"
run[clang]="./neonlagoon"
run[double]="./neonlagoon"
run[arm64]="qemu-aarch64-static -L /usr/aarch64-linux-gnu ./neonlagoon"
run[wasm]="node neonlagoon.js"

echo "Building (log: $log)"
if [[ -n "$reference" ]]; then
  # Only a plain GCC release build of this tree will do.
  cache="$reference/CMakeCache.txt"
  [[ -f "$cache" ]] && grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache" &&
    grep -qs 'set(CMAKE_CXX_COMPILER_ID "GNU")' "$reference"/CMakeFiles/*/CMakeCXXCompiler.cmake &&
    ! grep -qE '^NL_(REAL_DOUBLE|MARGIN_AUDIT|ASAN|HEADLESS_ONLY):BOOL=ON$' "$cache" &&
    grep -q "^CMAKE_HOME_DIRECTORY:INTERNAL=$root\$" "$cache" ||
    { echo "cross-check: $reference is not a GCC release build of this tree" >&2; exit 2; }
  cmake --build "$reference" -j "$jobs" --target neonlagoon default_assets >>"$log" 2>&1 ||
    { echo "cross-check: the reference build $reference failed (see $log)" >&2; exit 1; }
  rm -rf "$out/gcc"
  ln -s "$reference" "$out/gcc"
else
  [[ -L "$out/gcc" ]] && rm "$out/gcc"
  build gcc "${plain[@]}" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ || exit 1
fi
failed=0
ok_builds=(gcc)
for b in "${builds[@]}"; do
  case "$b" in
    clang) build clang "${plain[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNL_HEADLESS_ONLY=ON ;;
    double) build double "${plain[@]}" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DNL_HEADLESS_ONLY=ON -DNL_REAL_DOUBLE=ON ;;
    arm64) build arm64 --preset arm64 -DNL_HOST_TOOLS="$out/gcc" ;;
    wasm) build wasm --preset wasm -DNL_HOST_TOOLS="$out/gcc" ;;
  esac && ok_builds+=("$b") || { failed=1; printf '%-7s %-48s %s\n' "$b" "${describe[$b]}" "BUILD FAILED"; }
done

# Every show of every build, a few at a time.
hashes="$out/hashes"
rm -rf "$hashes"
mkdir -p "$hashes"
play() {  # build, keys
  local b="$1" keys="$2" name="${2// /}"
  local started=$SECONDS status=0
  (cd "$out/$b" && ${run[$b]} --headless --machine 386dx40 --keys "$keys" --time-of-day 12:00:00 \
     --frame-hashes "$hashes/$b-$name.txt" >"$hashes/$b-$name.console" 2>&1) || status=$?
  echo "$status $((SECONDS - started))" >"$hashes/$b-$name.status"
}
echo "Playing ${#shows[@]} show(s) on ${#ok_builds[@]} build(s), $jobs at a time"
running=0
for b in "${ok_builds[@]}"; do
  for keys in "${shows[@]}"; do
    play "$b" "$keys" &
    if (( ++running >= jobs )); then wait -n; running=$((running - 1)); fi
  done
done
wait

for b in "${ok_builds[@]}"; do
  verdict="same" detail=() seconds=0
  for keys in "${shows[@]}"; do
    name="${keys// /}"
    read -r status took <"$hashes/$b-$name.status"
    seconds=$((seconds + took))
    file="$hashes/$b-$name.txt" ref="$hashes/gcc-$name.txt"
    if [[ "$status" != 0 ]]; then
      verdict="FAILED" detail+=("\"$keys\" exit $status: $(tail -1 "$hashes/$b-$name.console")")
    elif [[ "$b" == gcc ]]; then
      detail+=("\"$keys\" $(wc -l <"$file") frames")
    elif ! cmp -s "$file" "$ref"; then
      verdict="DIFFERS" detail+=("\"$keys\" first at: $(diff "$ref" "$file" | grep -m1 '^[<>]' || echo 'the length')")
    else
      detail+=("\"$keys\"")
    fi
  done
  [[ "$b" == gcc ]] && verdict="reference"
  [[ "$verdict" == same || "$verdict" == reference ]] || failed=1
  joined=$(printf '%s; ' "${detail[@]}")
  printf '%-7s %-48s %-9s %4d s  %s\n' "$b" "${describe[$b]}" "$verdict" "$seconds" "${joined%; }"
done
if (( failed )); then
  echo "cross-check: FAILED"
  exit 1
fi
echo "cross-check: every build gives the reference's frame hashes"

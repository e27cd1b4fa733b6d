#!/usr/bin/env bash
# Builds the program of an older commit once, in a worktree kept outside the repository, and
# prints that build's folder (the program and neonlago.dat are in it). The comparison and the
# benchmark scripts share these builds.
# Usage: scripts/build-rev.sh REV   (NL_COMPARE_CACHE moves the cache from ~/.cache/neonlagoon-compare)
set -euo pipefail
cd "$(dirname "$0")/.."
rev="${1:?usage: scripts/build-rev.sh REV}"
sha=$(git rev-parse --verify --quiet "$rev^{commit}") || { echo "build-rev: no commit \"$rev\"" >&2; exit 2; }
cache="${NL_COMPARE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/neonlagoon-compare}"
base="$cache/$sha"
if [[ ! -x "$base/build/release/neonlagoon" || ! -f "$base/build/release/neonlago.dat" ]]; then
  echo "Building $rev (${sha:0:12}) in $base" >&2
  mkdir -p "$cache"
  if [[ ! -d "$base" ]]; then
    git worktree prune
    git worktree add --detach "$base" "$sha" >/dev/null 2>&1
  fi
  cmake -S "$base" -B "$base/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNL_BUILD_TESTS=OFF -DNL_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$base/build/release" --target neonlagoon default_assets >/dev/null
fi
echo "$base/build/release"

#!/usr/bin/env bash
# Sets up, builds, and plays the show (in a window when there is a display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
cd build/release
exec ./neonlagoon "$@"

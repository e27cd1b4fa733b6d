#!/usr/bin/env bash
# Sets up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release --with-test-tools
ctest --preset release --output-on-failure -j "$(nproc)"

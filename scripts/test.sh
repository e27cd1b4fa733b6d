#!/usr/bin/env bash
# Sets up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release --with-test-tools
scripts/web.sh --build-only  # the page, for the browser tests
ctest --preset release --output-on-failure -j "$(nproc)"

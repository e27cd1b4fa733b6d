#!/usr/bin/env bash
# Sets up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release --with-test-tools
scripts/web.sh --build-only  # the page, for the browser tests
ctest --preset release --output-on-failure -j "$(nproc)"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets' seeds and
# regression inputs included); the window tests, which pace to the wall clock, one at a time after
# the rest.
scripts/setup.sh asan
ctest --preset asan --output-on-failure -j "$(nproc)" -E '^WindowTest\.'
ctest --preset asan --output-on-failure -R '^WindowTest\.'

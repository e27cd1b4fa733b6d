#!/usr/bin/env bash
# Sets up, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release --with-test-tools
scripts/web.sh --build-only  # the page, for the browser tests
# A test that hangs fails after 15 minutes instead of holding the run; the wall-clock window
# tests, which a loaded machine can delay, get a second try.
bound=(--timeout 900 --repeat until-pass:2)
ctest --preset release --output-on-failure "${bound[@]}" -j "$(nproc)"

# What a person installs: both Debian packages (lintian without errors) and the web bundle of the
# page built above; then each package installed and used in a clean Debian 12 root (arm64 under
# qemu).
scripts/package.sh --web-from build/wasm/web
scripts/clean-root-check.sh

# The same frames on every platform: one whole show on Clang, the double build, ARM64 under qemu
# and WebAssembly under node against the GCC build (scripts/cross-check.sh plays three), and the
# margin audit over a whole show of every speed class and monitor kind.
scripts/cross-check.sh --shows "1 2" --reference build/release
scripts/setup.sh audit
ctest --preset audit --output-on-failure

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets' seeds and
# regression inputs included); the window tests, which pace to the wall clock, one at a time after
# the rest.
scripts/setup.sh asan
ctest --preset asan --output-on-failure "${bound[@]}" -j "$(nproc)" -E '^WindowTest\.'
ctest --preset asan --output-on-failure "${bound[@]}" -j 1 -R '^WindowTest\.'

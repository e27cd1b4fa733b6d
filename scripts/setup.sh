#!/usr/bin/env bash
# Installs the Debian packages the build needs (with sudo when not root) and builds.
# Usage: scripts/setup.sh [release|debug|asan|fuzz|audit] [--with-test-tools]
#        scripts/setup.sh packages   (only installs what a release build needs)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-release}"
want_test_tools="${2:-}"

packages=(build-essential cmake ninja-build pkg-config git
          libsdl2-dev libpng-dev zlib1g-dev libcli11-dev
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libchafa-dev
          libgtest-dev libgmock-dev libbenchmark-dev console-setup-linux help2man)
if [[ "$preset" == fuzz ]]; then
  packages+=(clang libclang-rt-14-dev)  # libFuzzer and the sanitizers' runtimes
fi
if [[ "$want_test_tools" == "--with-test-tools" ]]; then
  packages+=(xvfb xauth openbox ffmpeg)
  # The installed tree's checks: the menu entry, the AppStream file, the completion.
  packages+=(desktop-file-utils appstream bash-completion)
  # The browser edition and its tests: emscripten builds the page (brotli its compressed copies),
  # Chromium and Firefox ESR play it.
  packages+=(emscripten brotli chromium firefox-esr)
  # The cross-platform check: Clang, the ARM64 cross compiler and qemu to run its program.
  packages+=(clang g++-aarch64-linux-gnu qemu-user-static)
  # node and npm: Debian's, unless another node package already gives them.
  if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
fi

scripts/apt-install.sh "${packages[@]}"
[[ "$preset" == packages ]] && exit 0

# Playwright and puppeteer-core (the versions pinned in package-lock.json) for the browser tests,
# before the configure step that registers them; they drive Debian's browsers, never a download.
if [[ "$want_test_tools" == "--with-test-tools" ]]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

#!/usr/bin/env bash
# The browser edition: builds the page (Debian's emscripten, installed when missing) into
# build/wasm/web and serves that folder on http://127.0.0.1:8000/ (or the next free port).
# Usage: scripts/web.sh [--build-only] [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
port=8000
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    -h|--help) sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*|'') echo "web.sh: unknown argument '$arg' (--build-only or a port number)" >&2; exit 2 ;;
    *) port="$arg" ;;
  esac
done

need=()
command -v em++ >/dev/null 2>&1 || need+=(emscripten)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v brotli >/dev/null 2>&1 || need+=(brotli)  # the page's .br copies beside the .gz
if (( ${#need[@]} )); then
  echo "Installing: ${need[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}"
fi

# The WebAssembly build takes the font converter and the asset tool from the native build.
if [[ ! -x build/release/neonlagoon-assets || ! -x build/release/nl-fontgen ]]; then
  scripts/setup.sh release
fi
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target web

if (( build_only )); then
  echo "The page is in build/wasm/web/"
  exit 0
fi
exec node host/web/serve.mjs build/wasm/web "$port"

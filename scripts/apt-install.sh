#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing (apt-get, with sudo when not root).
# Usage: scripts/apt-install.sh PACKAGE...
set -euo pipefail

# A name without an architecture means this machine's own (or an architecture-independent
# package): with multiarch, another architecture's copy does not count.
native=$(dpkg --print-architecture)
missing=()
for p in "$@"; do
  want="($native|all)"
  [[ "$p" == *:* ]] && want="${p##*:}"
  if ! dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null | grep -qE "^install ok installed $want\$"; then
    missing+=("$p")
  fi
done
if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

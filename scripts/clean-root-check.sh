#!/usr/bin/env bash
# Proof on a clean system: for each package that scripts/package.sh made, a minimal Debian 12
# (bookworm) root made with mmdebstrap from the Debian archive as apt reaches it on this machine,
# with the package installed by `apt-get install ./neonlagoon_*.deb` in it, and there:
# `neonlagoon --headless --keys "3 1" --time-of-day 12:00:00 --frame-hashes F` from a new user's
# home folder gives the build's frame hashes, `neonlagoon-assets check` passes on the installed
# file, `man neonlagoon` shows the page, desktop-file-validate and appstreamcli validate pass, and
# purging the package leaves nothing behind. The arm64 root runs its programs under
# qemu-user-static, through binfmt_misc (registered here when it is not, which needs root).
# Where the archive cannot be reached the check says so and fails.
#
# Usage: scripts/clean-root-check.sh [--arch amd64|arm64|amd64,arm64] [--keep]
#   --arch LIST   the packages to prove (default: amd64,arm64)
#   --keep        keep each root in build/clean-root/ARCH (default: nothing is kept)
# Exit status 0 when every check passed in every root, 1 when one failed or a root could not be
# made, 2 for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
arches="amd64,arm64" keep=0
while (( $# )); do
  case "$1" in
    --arch) arches="${2:?--arch needs a list}"; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "clean-root-check: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
IFS=, read -r -a arch_list <<<"$arches"
for a in "${arch_list[@]}"; do
  case "$a" in amd64|arm64) ;; *) echo "clean-root-check: no architecture \"$a\" (amd64, arm64)" >&2; exit 2 ;; esac
done

build="$root/build/package/amd64"
[[ -f "$build/generated/version/version.txt" ]] ||
  { echo "clean-root-check: no packages yet: run scripts/package.sh first" >&2; exit 1; }
version=$(cat "$build/generated/version/version.txt")
for a in "${arch_list[@]}"; do
  [[ -f "$root/dist/neonlagoon_${version}_$a.deb" ]] ||
    { echo "clean-root-check: no dist/neonlagoon_${version}_$a.deb: run scripts/package.sh first" >&2; exit 1; }
done
scripts/apt-install.sh mmdebstrap
[[ $(id -u) -eq 0 ]] || { echo "clean-root-check: mmdebstrap's root mode needs root" >&2; exit 1; }

# The Debian archive as this machine's apt reaches it: the bookworm suites of its sources.
sources=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$sources" "$sources".* "$work"' EXIT
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { types = uris = suites = comps = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = substr($i, 7)
          if ($i ~ /^URIs:/) uris = substr($i, 6)
          if ($i ~ /^Suites:/) suites = substr($i, 8)
          if ($i ~ /^Components:/) comps = substr($i, 12)
          if ($i ~ /^Enabled: *no/) types = ""
        }
        if (types ~ /deb( |$)/ && suites ~ /bookworm/)
          print "Types: deb\nURIs:" uris "\nSuites:" suites "\nComponents:" comps "\n" }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    grep -E '^deb +(\[[^]]*\] +)?[a-z]+://[^ ]+ +bookworm' "$f" | sed -E 's/^deb +(\[[^]]*\] +)?/deb /' || true
  done
} >"$sources"
grep -qE 'bookworm' "$sources" || { echo "clean-root-check: no bookworm source in /etc/apt/sources.list*" >&2; exit 1; }
# One-line entries and deb822 stanzas do not mix in one file.
if grep -q '^deb ' "$sources"; then
  mirror_file="$sources.list"
  grep '^deb ' "$sources" >"$mirror_file"
else
  mirror_file="$sources.sources"
  cp "$sources" "$mirror_file"
fi
echo "Debian archive: $(grep -oE '(URIs: *|deb +)[a-z]+://[^ ]+' "$sources" | sed -E 's/^(URIs: *|deb +)//' | sort -u | tr '\n' ' ')"

# Foreign binaries through qemu: binfmt_misc with qemu-user-static's entry for aarch64.
binfmt=/proc/sys/fs/binfmt_misc
arm64_ready() {
  [[ -f $binfmt/qemu-aarch64 ]] && grep -q '^enabled' "$binfmt/qemu-aarch64" && grep -q '^flags:.*F' "$binfmt/qemu-aarch64"
}
if [[ ",$arches," == *,arm64,* ]] && ! arm64_ready; then
  scripts/apt-install.sh qemu-user-static
  [[ -f $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if [[ -f $binfmt/register && -f /usr/lib/binfmt.d/qemu-aarch64.conf && ! -e $binfmt/qemu-aarch64 ]]; then
    echo "Registering qemu-aarch64 with binfmt_misc"
    cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register" || true
  fi
  arm64_ready || { echo "clean-root-check: arm64 binaries cannot run here: binfmt_misc has no qemu-aarch64 entry with the F flag" >&2; exit 1; }
fi

# The build's frame hashes, from the build that made the packages.
(cd "$work" && "$build/neonlagoon" --assets "$build/neonlago.dat" --headless --keys "3 1" --time-of-day 12:00:00 --frame-hashes "$work/expected.txt" \
   >/dev/null 2>&1) || { echo "clean-root-check: the build's own run failed" >&2; exit 1; }

failed=0
for a in "${arch_list[@]}"; do
  deb="$root/dist/neonlagoon_${version}_$a.deb"
  target=/dev/null
  if (( keep )); then target="$root/build/clean-root/$a"; rm -rf "$target"; mkdir -p "$(dirname "$target")"; fi
  echo "== $a: a minimal bookworm root with $(basename "$deb")"
  started=$SECONDS
  log="$work/mmdebstrap-$a.log"
  status=0
  mmdebstrap --mode=root --variant=apt --arch="$a" --include=man-db,desktop-file-utils,appstream \
    --customize-hook="copy-in $deb $root/packaging/tests/clean_root_checks.sh $work/expected.txt /tmp" \
    --customize-hook="chroot \"\$1\" bash /tmp/clean_root_checks.sh /tmp/$(basename "$deb") /tmp/expected.txt" \
    bookworm "$target" "$mirror_file" >"$log" 2>&1 || status=$?
  grep -E '^(ok|FAIL|    )' "$log" | sed 's/^/  /' || true
  if (( status == 0 )); then
    echo "  $a: every check passed ($((SECONDS - started)) s in all)"
  else
    failed=1
    if grep -qE 'Temporary failure resolving|Could not resolve|Failed to fetch|Unable to connect|Could not connect|Network is unreachable' "$log"; then
      echo "  $a: the Debian archive cannot be reached from here, so nothing was proved:" >&2
      grep -m3 -E 'Temporary failure resolving|Could not resolve|Failed to fetch|Unable to connect|Could not connect|Network is unreachable' "$log" | sed 's/^/    /' >&2
    else
      echo "  $a: FAILED (exit $status; the last lines of mmdebstrap's log follow)" >&2
      grep -vE '^(ok|FAIL|    )' "$log" | tail -15 | sed 's/^/    /' >&2
    fi
  fi
done
exit "$failed"

#!/usr/bin/env bash
# The build installed into a scratch prefix (not the one it was built for), used as a person
# would: every file in its place, the menu entry, the AppStream file and the manual pages valid,
# the icons of their size, and the installed program playing from an empty folder with the
# installed asset file (the same frames as the build's), or saying that there is none.
# Usage: install_test.sh BUILD_DIR APP_ID
set -uo pipefail
build="$(realpath "${1:?usage: install_test.sh BUILD_DIR APP_ID}")"
id="${2:?usage: install_test.sh BUILD_DIR APP_ID}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

sizes="16 22 24 32 48 64 128 256 512"
expected="bin/neonlagoon bin/neonlagoon-assets share/neonlagoon/neonlago.dat
  share/applications/$id.desktop share/metainfo/$id.metainfo.xml
  share/man/man6/neonlagoon.6 share/man/man1/neonlagoon-assets.1
  share/bash-completion/completions/neonlagoon share/bash-completion/completions/neonlagoon-assets"
for s in $sizes; do expected+=" share/icons/hicolor/${s}x${s}/apps/$id.png"; done
for f in $expected; do [[ -f "$prefix/$f" ]] || fail "not installed: $f"; done
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -vxF -f <(tr -s ' \n' '\n' <<<"$expected" | sed '/^$/d'))
[[ -z "$unexpected" ]] || fail "installed but not expected: $unexpected"
[[ -x "$prefix/bin/neonlagoon" && -x "$prefix/bin/neonlagoon-assets" ]] || fail "the programs are not executable"
cmp -s "$prefix/share/neonlagoon/neonlago.dat" "$build/neonlago.dat" || fail "the installed asset file is not the build's"

# Icons: a PNG of its folder's size (width and height in the IHDR chunk).
for s in $sizes; do
  png="$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png"
  [[ -f "$png" ]] || continue
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [[ "$w $h" == "$s $s" ]] || fail "icon ${s}x${s} is ${w}x${h}"
done

# One version: both programs, the AppStream release and the manual pages (below) say the same.
version=$("$prefix/bin/neonlagoon" --version | awk '{ print $2 }')
[[ $("$prefix/bin/neonlagoon-assets" --version) == "neonlagoon-assets $version" ]] ||
  fail "neonlagoon-assets --version is not $version: $("$prefix/bin/neonlagoon-assets" --version)"
[[ "$version" == "$(cat "$build/generated/version/version.txt")" ]] || fail "--version is not the build's version"

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [[ -z "$out" ]] || fail "desktop-file-validate: $out"
else
  echo "note: desktop-file-validate is not installed: the menu entry is not validated"
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) || fail "appstreamcli validate: $out"
  grep -qF "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream release is not the program's version $version"
else
  echo "note: appstreamcli is not installed: the AppStream file is not validated"
fi
for page in man6/neonlagoon.6 man1/neonlagoon-assets.1; do
  grep -qF " $version\"" "$prefix/share/man/$page" || fail "man $page does not name the version $version"
done
for page in man6/neonlagoon.6 man1/neonlagoon-assets.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >"$work/page.txt")
  [[ -z "$warnings" ]] || fail "man $page: $warnings"
  grep -q -- "--help" "$work/page.txt" || fail "man $page has no options"
done
for option in $("$prefix/bin/neonlagoon" --help | grep -oE '^ +(-h,)?--[a-z-]+' | sed -E 's/^ +(-h,)?//'); do
  LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man6/neonlagoon.6" 2>/dev/null | grep -q -- "$option" ||
    fail "neonlagoon(6) does not name $option"
done

# The installed program, from an empty folder, with an empty home: the installed asset file.
mkdir -p "$work/home" "$work/empty"
run() {  # name, then the program's arguments; leaves $work/NAME.{out,err,status}
  local name="$1"; shift
  (cd "$work/empty" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME="$work/home" "$@" \
     </dev/null >"$work/$name.out" 2>"$work/$name.err"; echo $? >"$work/$name.status")
}
keys=(--headless --keys "3 1 @4s <Esc>" --time-of-day 12:00:00)
run installed "$prefix/bin/neonlagoon" "${keys[@]}" --frame-hashes "$work/installed.hashes"
(cd "$build" && ./neonlagoon "${keys[@]}" --frame-hashes "$work/build.hashes" >/dev/null 2>&1)
[[ $(cat "$work/installed.status") == 0 ]] || fail "the installed program: exit $(cat "$work/installed.status"): $(cat "$work/installed.err")"
cmp -s "$work/installed.hashes" "$work/build.hashes" || fail "the installed program's frames are not the build's"
run check "$prefix/bin/neonlagoon-assets" check "$prefix/share/neonlagoon/neonlago.dat"
[[ $(cat "$work/check.status") == 0 ]] || fail "neonlagoon-assets check of the installed file: $(cat "$work/check.out")"

# Without the installed file: one line naming the places and the option, exit 2, no setup.
mv "$prefix/share/neonlagoon/neonlago.dat" "$work/moved.dat"
run missing "$prefix/bin/neonlagoon" "${keys[@]}"
[[ $(cat "$work/missing.status") == 2 ]] || fail "without an asset file: exit $(cat "$work/missing.status"), not 2"
[[ ! -s "$work/missing.out" ]] || fail "without an asset file the setup was shown: $(head -c 200 "$work/missing.out")"
[[ $(wc -l <"$work/missing.err") == 1 ]] || fail "without an asset file: not one line: $(cat "$work/missing.err")"
for word in "the current folder" "$work/home/.local/share/neonlagoon" "$prefix/share/neonlagoon" "--assets"; do
  grep -qF -- "$word" "$work/missing.err" || fail "the message does not name $word: $(cat "$work/missing.err")"
done

if ((failures)); then
  echo "$failures checks of the installed tree failed"
  exit 1
fi
echo "the installed tree passed every check"

#!/usr/bin/env bash
# Builds what a person installs, into dist/:
#   neonlagoon_VERSION_amd64.deb   the program for x86-64 Debian 12
#   neonlagoon_VERSION_arm64.deb   the same for 64-bit ARM (cross-compiled with
#                                  g++-aarch64-linux-gnu against Debian's arm64 libraries,
#                                  installed beside this machine's with multiarch)
#   neonlagoon-web-VERSION.tar.gz  the browser edition: one folder of static files
#   SHA256SUMS
# and checks each package with lintian (an error or a warning fails; infos are printed). The Debian
# packages it needs are installed when missing; for arm64 that means `dpkg --add-architecture
# arm64` and the arm64 -dev packages of SDL2, libpng, FFmpeg and libchafa, installed only when
# apt would remove nothing.
#
# Usage: scripts/package.sh [--only amd64,arm64,web] [--jobs N] [--web-from DIR]
#   --only LIST     make only these (default: all three; arm64 and web need the amd64 build,
#                   which is made for them but not packed)
#   --jobs N        build jobs (default: the cores)
#   --web-from DIR  pack the page already built in DIR (e.g. build/wasm/web, as scripts/web.sh
#                   leaves it) instead of building it again; it must be of this version
# Builds go to build/package/. Exit status 0 when everything was made and lintian found no
# error and no warning, 1 when a step failed, 2 for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

only="amd64,arm64,web" jobs=$(nproc) web_from=""
while (( $# )); do
  case "$1" in
    --only) only="${2:?--only needs a list}"; shift ;;
    --web-from) web_from="$(realpath -m "${2:?--web-from needs a folder}")"; shift ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "package: --jobs takes a positive number" >&2; exit 2; }
IFS=, read -r -a wanted <<<"$only"
want() { [[ ",$only," == *",$1,"* ]]; }
for w in "${wanted[@]}"; do
  case "$w" in amd64|arm64|web) ;; *) echo "package: nothing called \"$w\" (amd64, arm64, web)" >&2; exit 2 ;; esac
done

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
step_started=$SECONDS
step() { echo "== $* ($((SECONDS - step_started)) s so far)"; }

# --- What the builds need ------------------------------------------------------------------------
step "Installing what is missing"
scripts/setup.sh packages
scripts/apt-install.sh dpkg-dev lintian
if want arm64; then
  scripts/apt-install.sh g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  arm64_libraries=(libsdl2-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libavformat-dev:arm64 libavcodec-dev:arm64
                   libswscale-dev:arm64 libavutil-dev:arm64 libchafa-dev:arm64)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture to dpkg (multiarch)"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
  fi
  missing=()
  for p in "${arm64_libraries[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if (( ${#missing[@]} )); then
    "${sudo_cmd[@]}" apt-get update -qq
    # The amd64 -dev packages stay: apt must be able to add the arm64 ones beside them.
    if ! plan=$(apt-get -s install --no-remove --no-install-recommends "${missing[@]}" 2>&1) || grep -q '^Remv' <<<"$plan"; then
      echo "package: apt cannot install the arm64 libraries beside this machine's without removing packages:" >&2
      grep -E '^(Remv|E:)' <<<"$plan" >&2 || true
      exit 1
    fi
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-remove --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# --- The builds ----------------------------------------------------------------------------------
# Reproducible: every date (manual pages, changelog, file times) is the commit's.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
else
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date +%s)}
fi
export SOURCE_DATE_EPOCH
out="$root/build/package"
dist="$root/dist"
mkdir -p "$out" "$dist"
# A whole run replaces what an earlier one left in dist/.
if [[ "$only" == "amd64,arm64,web" ]]; then rm -f "$dist"/neonlagoon_*.deb "$dist"/neonlagoon-web-*.tar.gz "$dist/SHA256SUMS"; fi
log="$out/build.log"
: >"$log"

# Debian's hardening flags for a package of this architecture (without -g: it is stripped anyway).
flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-architecture -a"$1" -c dpkg-buildflags --get "$2" 2>/dev/null |
    sed -E 's/(^| )-g( |$)/ /'
}
configure() {  # arch, build folder, then cmake's arguments
  local arch="$1" dir="$2"; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DNL_BUILD_TESTS=OFF -DNL_BUILD_BENCHMARKS=OFF \
    "-DCMAKE_C_FLAGS=$(flags "$arch" CFLAGS) $(flags "$arch" CPPFLAGS)" \
    "-DCMAKE_CXX_FLAGS=$(flags "$arch" CXXFLAGS) $(flags "$arch" CPPFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(flags "$arch" LDFLAGS)" "$@" >>"$log" 2>&1
}
build() {  # folder, what (for the message)
  cmake --build "$1" -j "$jobs" >>"$log" 2>&1 || { echo "package: the $2 build failed (see $log)" >&2; exit 1; }
}

step "Building for amd64 in $out/amd64"
configure amd64 "$out/amd64" || { echo "package: configuring the amd64 build failed (see $log)" >&2; exit 1; }
build "$out/amd64" amd64
version=$(cat "$out/amd64/generated/version/version.txt")
echo "Version $version"
if want arm64; then
  step "Building for arm64 in $out/arm64"
  configure arm64 "$out/arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu-multiarch.cmake" \
    -DNL_HOST_TOOLS="$out/amd64" || { echo "package: configuring the arm64 build failed (see $log)" >&2; exit 1; }
  build "$out/arm64" arm64
  [[ $(cat "$out/arm64/generated/version/version.txt") == "$version" ]] ||
    { echo "package: the arm64 build has another version than the amd64 build" >&2; exit 1; }
fi

# --- The Debian packages -------------------------------------------------------------------------
changelog() {
  cat <<EOF
neonlagoon ($version) unstable; urgency=medium

  * Built from the source tree at $version.

 -- $(sed -n 's/^Maintainer: //p' "$root/packaging/debian/control")  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
}

make_deb() {  # arch, build folder
  local arch="$1" build_dir="$2"
  local work="$out/deb-$arch"
  local stage="$work/debian/neonlagoon" doc="$work/debian/neonlagoon/usr/share/doc/neonlagoon"
  local deb="$dist/neonlagoon_${version}_${arch}.deb"
  rm -rf "$work"
  mkdir -p "$stage/DEBIAN" "$doc"
  DESTDIR="$stage" cmake --install "$build_dir" >>"$log"
  local strip=strip
  [[ "$arch" == amd64 ]] || strip="$(dpkg-architecture -a"$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)-strip"
  "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$stage"/usr/bin/*
  gzip -9n "$stage"/usr/share/man/man*/*
  install -m 0644 "$root/packaging/debian/copyright" "$doc/copyright"
  changelog | gzip -9n >"$doc/changelog.gz"
  gzip -9n <"$root/README.md" >"$doc/README.md.gz"
  cp "$root/packaging/debian/control" "$work/debian/control"
  changelog >"$work/debian/changelog"
  # The libraries' own records give the dependencies (the arm64 ones for arm64).
  (cd "$work" && dpkg-architecture -a"$arch" -c dpkg-shlibdeps -Tdebian/substvars debian/neonlagoon/usr/bin/*) >>"$log" 2>&1 ||
    { echo "package: dpkg-shlibdeps failed for $arch (see $log)" >&2; exit 1; }
  (cd "$work" && dpkg-architecture -a"$arch" -c dpkg-gencontrol -pneonlagoon -v"$version" -Pdebian/neonlagoon -Tdebian/substvars) \
    >>"$log" 2>&1 || { echo "package: dpkg-gencontrol failed for $arch (see $log)" >&2; exit 1; }
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage"/usr/bin/*
  (cd "$stage" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
  chmod 0644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"
  find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >>"$log"
  echo "Made $(basename "$deb"): $(du -k "$deb" | cut -f1) KB, depends on: $(dpkg-deb -f "$deb" Depends)"
}

lint() {  # a .deb: lintian's tags; fails on an error or a warning
  local report status=0
  report=$(lintian --fail-on error,warning --display-info "$1" 2>&1) || status=$?
  report=$(grep -v "running with root privileges" <<<"$report" || true)
  if [[ -n "$report" ]]; then sed 's/^/  /' <<<"$report"; else echo "  lintian: no tags"; fi
  (( status == 0 )) || { echo "package: lintian found errors or warnings in $(basename "$1")" >&2; return 1; }
}

failed=0
if want amd64; then
  step "Packing the amd64 package"
  make_deb amd64 "$out/amd64"
  step "lintian on the amd64 package"
  lint "$dist/neonlagoon_${version}_amd64.deb" || failed=1
fi
if want arm64; then
  step "Packing the arm64 package"
  make_deb arm64 "$out/arm64"
  step "lintian on the arm64 package"
  lint "$dist/neonlagoon_${version}_arm64.deb" || failed=1
fi

# --- The web bundle ------------------------------------------------------------------------------
if want web; then
  web="$out/wasm/web"
  if [[ -n "$web_from" ]]; then
    web="$web_from"
  else
    step "Building the browser edition in $out/wasm"
    scripts/apt-install.sh emscripten
    export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
    cmake --preset wasm -B "$out/wasm" -DNL_HOST_TOOLS="$out/amd64" >>"$log" 2>&1 &&
      cmake --build "$out/wasm" -j "$jobs" --target web >>"$log" 2>&1 ||
      { echo "package: the browser edition's build failed (see $log)" >&2; exit 1; }
  fi
  # The page's footer names its version: this one.
  grep -qF ">Neon Lagoon $version<" "$web/index.html" 2>/dev/null ||
    { echo "package: $web is not the page of version $version (its footer: $(grep -o 'id="version">[^<]*' "$web/index.html" 2>/dev/null || echo none))" >&2; exit 1; }
  bundle="$dist/neonlagoon-web-$version.tar.gz"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --mode=a-x,u+rw,go+r,go-w,a+X \
      --transform "s|^\\.|neonlagoon-web-$version|" -C "$web" -cf - . | gzip -9n >"$bundle"
  echo "Made $(basename "$bundle"): $(du -k "$bundle" | cut -f1) KB, $(tar -tzf "$bundle" | grep -vc '/$') files"
fi

# --- Checksums -----------------------------------------------------------------------------------
step "Checksums"
(
  cd "$dist"
  files=()
  for f in neonlagoon_"${version}"_amd64.deb neonlagoon_"${version}"_arm64.deb neonlagoon-web-"${version}".tar.gz; do
    [[ -f "$f" ]] && files+=("$f")
  done
  sha256sum "${files[@]}" >SHA256SUMS
  cat SHA256SUMS
)
step "Done: dist/"
exit "$failed"

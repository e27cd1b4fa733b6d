#!/usr/bin/env bash
# Run inside a fresh minimal Debian root (scripts/clean-root-check.sh puts it there): installs the
# package with apt-get as a person would, so that its dependencies come from the archive, uses it
# as a new user in their home folder, removes it and looks for anything left behind.
# Usage: clean_root_checks.sh DEB EXPECTED_FRAME_HASHES
set -uo pipefail
deb="${1:?usage: clean_root_checks.sh DEB EXPECTED_FRAME_HASHES}"
expected="${2:?usage: clean_root_checks.sh DEB EXPECTED_FRAME_HASHES}"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every path of the root, but those that change whatever is installed.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /var/cache \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print | LC_ALL=C sort
}

useradd --create-home --shell /bin/bash demo
snapshot >/tmp/before.txt

started=$SECONDS
if apt-get install -y -q "$deb" >/tmp/install.log 2>&1; then
  ok "apt-get install $(basename "$deb") with $(grep -c '^Setting up ' /tmp/install.log) packages set up in $((SECONDS - started)) s"
else
  tail -20 /tmp/install.log
  fail "apt-get install $(basename "$deb")"
  exit 1
fi

# The show, as the new user in their home folder: the installed asset file, the build's frames.
started=$SECONDS
runuser -u demo -- bash -c 'cd && neonlagoon --headless --keys "3 1" --time-of-day 12:00:00 --frame-hashes hashes.txt \
  >console.txt 2>&1'
status=$?
if [[ $status != 0 ]]; then
  fail "neonlagoon exited with $status: $(tail -3 /home/demo/console.txt)"
elif ! cmp -s /home/demo/hashes.txt "$expected"; then
  fail "the frame hashes differ from the build's (first: $(diff /home/demo/hashes.txt "$expected" | head -2 | tr '\n' ' '))"
else
  ok "neonlagoon --headless --keys \"3 1\" from the home folder: the build's $(wc -l <"$expected") frame hashes ($((SECONDS - started)) s)"
fi
grep -q "We will meet somewhere some day" /home/demo/console.txt || fail "no exit box on the console"

if out=$(neonlagoon-assets check /usr/share/neonlagoon/neonlago.dat 2>&1); then
  ok "neonlagoon-assets check on the installed file"
else
  fail "neonlagoon-assets check: $out"
fi

page=$(man neonlagoon 2>/tmp/man.err)
if [[ $? == 0 && "$page" == *"neonlagoon - play the 1995 VGA demo"* && "$page" == *"--assets"* && ! -s /tmp/man.err ]]; then
  ok "man neonlagoon shows the page ($(wc -l <<<"$page") lines)"
else
  fail "man neonlagoon: $(head -3 /tmp/man.err) $(head -3 <<<"$page")"
fi
page=$(man neonlagoon-assets 2>/dev/null)
[[ "$page" == *"neonlagoon-assets - make, unpack, pack and check"* ]] && ok "man neonlagoon-assets shows the page" ||
  fail "man neonlagoon-assets"

own=$(dpkg -L neonlagoon)
for f in $(grep -E '^/usr/share/applications/.*\.desktop$' <<<"$own"); do
  if out=$(desktop-file-validate "$f" 2>&1) && [[ -z "$out" ]]; then ok "desktop-file-validate $(basename "$f")"; else
    fail "desktop-file-validate $f: $out"; fi
done
for f in $(grep -E '^/usr/share/metainfo/.*\.xml$' <<<"$own"); do
  if out=$(appstreamcli validate --no-net "$f" 2>&1); then ok "appstreamcli validate $(basename "$f")"; else
    fail "appstreamcli validate $f: $out"; fi
done

# Removed: nothing of it stays (its dependencies go too, as apt installed them for it).
rm -f /home/demo/hashes.txt /home/demo/console.txt
if apt-get purge -y -q neonlagoon >/tmp/purge.log 2>&1 && apt-get autoremove --purge -y -q >>/tmp/purge.log 2>&1; then
  snapshot >/tmp/after.txt
  left=$(diff /tmp/before.txt /tmp/after.txt)
  if [[ -z "$left" ]]; then ok "apt-get purge neonlagoon and autoremove leave nothing behind"; else
    fail "left behind after the purge:"; sed 's/^/    /' <<<"$left" | head -30; fi
else
  tail -20 /tmp/purge.log
  fail "apt-get purge neonlagoon"
fi

if ((failures)); then
  echo "$failures checks failed in the clean root"
  exit 1
fi
echo "every check passed in the clean root"

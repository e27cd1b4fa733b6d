#!/usr/bin/env bash
# The COMMANDS section of a manual page (help2man's include format), made from the --help of each
# subcommand of a CLI11 program: the usage line, the description, the arguments and options.
# Usage: commands.sh PROGRAM OUT   (OUT is left empty for a program without commands)
set -euo pipefail
program="${1:?usage: commands.sh PROGRAM OUT}"
out="${2:?usage: commands.sh PROGRAM OUT}"
exec >"$out"
# Roff: backslashes and hyphens kept literal, no line starting with a dot or a quote.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\&&/"; }

commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | { grep -oE '^  [a-z][a-z-]*' || true; } | tr -d ' ')
[[ -n "$commands" ]] || exit 0
echo "[COMMANDS]"
for c in $commands; do
  help=$("$program" "$c" --help)
  usage=$(grep -m1 '^Usage: ' <<<"$help" | sed -E 's/^Usage: [^ ]+ //; s/ \[OPTIONS\]//')
  echo ".TP"
  echo ".B $(roff <<<"$usage")"
  sed -n '1p' <<<"$help" | roff
  # The two-column lists of CLI11: a name (with its type) at two spaces, its text from column 31,
  # continued on lines that start with 30 spaces. The help itself is not listed.
  awk '
    /^(Positionals|Options):$/ { inlist = 1; next }
    /^$/ { inlist = 0 }
    !inlist { next }
    /^                              / { sub(/^ +/, ""); text = (text == "" ? $0 : text " " $0); next }
    /^  [^ ]/ {
      flush()
      name = substr($0, 3, 28); sub(/ +$/, "", name)
      text = length($0) > 30 ? substr($0, 31) : ""
      if (length(name) >= 28 || substr($0, 29, 2) != "  ") { name = substr($0, 3); sub(/ +$/, "", name); text = "" }
    }
    function flush() {
      if (name != "" && name !~ /^-h,--help/) {
        sub(/ (TEXT|INT|UINT)( REQUIRED)?$/, "", name); sub(/ TEXT:/, " ", name)
        sub(/:INT in /, " in ", name); sub(/ REQUIRED$/, "", name)
        print ".RS"; print ".TP"; print ".B " name; print text; print ".RE"
      }
      name = ""; text = ""
    }
    END { flush() }
  ' <<<"$help" | awk '/^\.(RS|RE|TP)$/ { print; next } /^\.B / { print ".B " esc(substr($0, 4)); next } { print esc($0) }
    function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }'
done

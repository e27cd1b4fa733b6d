#!/usr/bin/env bash
# The bash completion of both programs against the programs themselves: every option --help
# names is offered and nothing else, and the values offered for an option are the ones the
# program takes (as its own messages list them). Skipped (77) without bash-completion.
# Usage: completion_test.sh NEONLAGOON NEONLAGOON-ASSETS
set -uo pipefail
program="${1:?usage: completion_test.sh NEONLAGOON NEONLAGOON-ASSETS}"
tool="${2:?usage: completion_test.sh NEONLAGOON NEONLAGOON-ASSETS}"
program=$(realpath "$program") tool=$(realpath "$tool")
here="$(cd "$(dirname "$0")/.." && pwd)"
[[ -r /usr/share/bash-completion/bash_completion ]] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
source "$here/bash-completion/neonlagoon"
source "$here/bash-completion/neonlagoon-assets"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The completions of a command line with the cursor at its end, one a line, sorted.
complete_line() {
  local line="$1" func
  COMP_LINE="$line"
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  func=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# "a, b, c or d" (from a message) as sorted lines.
list_lines() { sed -E 's/ or /, /g; s/, /\n/g' <<<"$1" | sed -E 's/ .*//' | sort; }

expect() {  # what, expected lines, got lines
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
  fi
}

# The program refuses a bad value with a message that lists the good ones.
refusal() { "$program" "$@" 2>&1 >/dev/null; }

# --- neonlagoon ---------------------------------------------------------------------------------
help=$("$program" --help)
expect "neonlagoon: the options of --help" \
  "$(grep -oE '^ +(-h,)?--[a-z-]+' <<<"$help" | sed -E 's/^ +(-h,)?//' | sort)" \
  "$(complete_line "neonlagoon --")"
expect "neonlagoon: --machine" \
  "$(list_lines "$(refusal --machine bogus | sed -E 's/.*\(known: (.*)\)$/\1/')")" \
  "$(complete_line "neonlagoon --machine ")"
expect "neonlagoon: --terminal-graphics" \
  "$(list_lines "$(refusal --terminal-graphics bogus | sed -E 's/.* is (.*), got .*/\1/')")" \
  "$(complete_line "neonlagoon --terminal-graphics ")"
expect "neonlagoon: --record-size" \
  "$(list_lines "$(refusal --record-size bogus | sed -E 's/.* is (.*), got .*/\1/')")" \
  "$(complete_line "neonlagoon --record-size ")"
last=$(refusal --start-at S99 | sed -E 's/.*scene S0 to S([0-9]+) .*/\1/')
expect "neonlagoon: --start-at" "$(for ((n = 0; n <= last; n++)); do echo "S$n"; done | sort)" \
  "$(complete_line "neonlagoon --start-at ")"
expect "neonlagoon: --trace-events" \
  "$(grep -A1 -- '--trace-events' <<<"$help" | tr -d '\n' | sed -E 's/.*events: ([a-z0-9,]+) or all.*/\1,all/' | tr , '\n' | sort)" \
  "$(complete_line "neonlagoon --trace-events ")"

# Values after a comma, after "=", and file names.
expect "neonlagoon: --trace-events after a comma" "scene,frame" "$(complete_line "neonlagoon --trace-events scene,fr")"
expect "neonlagoon: --start-at S1" "$(printf 'S1\nS10\nS11\nS12\nS13\nS14\nS15\nS16\nS17' | sort)" \
  "$(complete_line "neonlagoon --headless --start-at S1")"
expect "neonlagoon: --machine=4" "$(printf '486dx2-66\n486dx4-100\n486dx40' | sort)" \
  "$(complete_line "neonlagoon --machine=4")"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
mkdir "$files/art"
touch "$files/mine.dat" "$files/notes.txt" "$files/show.mkv"
cd "$files" || exit 1
expect "neonlagoon: --assets offers .dat files and folders" "$(printf 'art\nmine.dat')" "$(complete_line "neonlagoon --assets ")"
expect "neonlagoon: --record offers videos and folders" "$(printf 'art\nshow.mkv')" "$(complete_line "neonlagoon --record ")"
expect "neonlagoon: --frames offers folders" "art" "$(complete_line "neonlagoon --frames ")"
expect "neonlagoon: nothing to offer for --keys" "" "$(complete_line "neonlagoon --keys ")"

# --- neonlagoon-assets --------------------------------------------------------------------------
help=$("$tool" --help)
commands=$(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z]+' | tr -d ' ' | sort)
expect "neonlagoon-assets: its commands and options" \
  "$( (echo "$commands"; grep -oE '^ +(-h,)?--[a-z-]+' <<<"$help" | sed -E 's/^ +(-h,)?//') | sort)" \
  "$(complete_line "neonlagoon-assets ")"
for c in $commands; do
  expect "neonlagoon-assets $c: the options of its --help" \
    "$("$tool" "$c" --help | grep -oE '^ +(-h,)?--[a-z-]+' | sed -E 's/^ +(-h,)?//' | sort)" \
    "$(complete_line "neonlagoon-assets $c -")"
done
expect "neonlagoon-assets pack --shared" \
  "$("$tool" pack --help | grep -oE '\{[a-z,]+\}' | tr -d '{}' | tr , '\n' | sort)" \
  "$(complete_line "neonlagoon-assets pack --shared ")"
expect "neonlagoon-assets check DAT" "$(printf 'art\nmine.dat')" "$(complete_line "neonlagoon-assets check ")"
expect "neonlagoon-assets unpack DAT DIR" "art" "$(complete_line "neonlagoon-assets unpack mine.dat ")"
expect "neonlagoon-assets pack --shared palette DIR" "art" "$(complete_line "neonlagoon-assets pack --shared palette ")"
expect "neonlagoon-assets icon DAT SIZE" "$(printf '16\n128\n1024' | sort)" "$(complete_line "neonlagoon-assets icon mine.dat 1")"

if ((failures)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "every completion check passed"

#!/usr/bin/env bash
# Every option that quillpod-send --help lists is documented in its man page and offered by
# its bash completion, and the man page documents no option the program lacks.
#   options-documented.sh QUILLPOD-SEND MANPAGE COMPLETION
set -euo pipefail
program=$1 page=$2 completion=$3

# Options as the program itself lists them ("  -t, --to <ADDRESS>  ...").
mapfile -t options < <("$program" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z][a-z-]*' |
  tr -d ' ' | tr ',' '\n' | sort -u)
[ "${#options[@]}" -ge 10 ] || { echo "could not read the options from $program --help"; exit 1; }

# In the page, options are written with escaped hyphens (\-\-to) in its OPTIONS section.
section=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page")
mapfile -t documented < <(grep -E '^\.(TP|B|BR|BI)' -A1 <<<"$section" | grep -oE '(^|[ "])\\-(\\-[a-z][a-z\\-]*|[a-zA-Z])\b' |
  sed -e 's/^[ "]//' -e 's/\\-/-/g' | sort -u)

# The words offered when the user completes a "-".
words=$(sed -n "/compgen -W '-/,/-- \"\$cur\"/p" "$completion" | tr -s " \n'" '\n')

# Sets, not "printf ... | grep -q": with pipefail, grep leaving at its first match can end the
# printf with SIGPIPE and turn a found option into a missing one.
declare -A known=() inPage=() offered=()
for option in "${options[@]}"; do known[$option]=1; done
for option in "${documented[@]}"; do inPage[$option]=1; done
mapfile -t wordList <<<"$words"
for word in "${wordList[@]}"; do [ -z "$word" ] || offered[$word]=1; done

failed=0
for option in "${options[@]}"; do
  [ -n "${inPage[$option]:-}" ] || { echo "man page lacks $option"; failed=1; }
  [ -n "${offered[$option]:-}" ] || { echo "bash completion lacks $option"; failed=1; }
done
for option in "${documented[@]}"; do
  [ -n "${known[$option]:-}" ] || { echo "man page documents $option, which $program does not know"; failed=1; }
done
[ "$failed" = 0 ] && echo "${#options[@]} options documented and completed"
exit "$failed"

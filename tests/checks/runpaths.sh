#!/usr/bin/env bash
# Fails when an ELF file under the given directories has an empty or relative entry in its run
# path (RUNPATH or RPATH). The loader takes an empty entry for the current directory and a
# relative one from it: a library planted where the program is started from would be loaded.
# An entry must be absolute or begin with $ORIGIN.
#   tests/checks/runpaths.sh DIR...
set -euo pipefail
((${#@})) || { echo "usage: $0 DIR..." >&2; exit 2; }
status=0 checked=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    IFS=: read -r -a entries <<<"$path:" # the colon keeps a trailing empty entry
    for e in "${entries[@]}"; do
      if [ -z "$e" ]; then
        echo "$f: run path [$path] has an empty entry" >&2
        status=1
      elif [[ $e != /* && $e != '$ORIGIN'* && $e != '${ORIGIN}'* ]]; then
        echo "$f: run path [$path] has the relative entry $e" >&2
        status=1
      fi
    done
  done < <(readelf -dW "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*path: \[\(.*\)\]$/\2/p')
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
((checked)) || { echo "no ELF file under $*" >&2; exit 1; }
((status == 0)) && echo "$checked ELF files: every run path entry absolute or from \$ORIGIN"
exit $status

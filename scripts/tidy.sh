#!/usr/bin/env bash
# clang-tidy 14 with the checks of .clang-tidy over the tree's sources, compiled as the build
# compiles them (its compile_commands.json); fails on any finding.
#   scripts/tidy.sh [BUILD_DIR]          # the .cpp files changed since main (committed or not);
#                                        # a changed header brings the .cpp files that include it
#   scripts/tidy.sh [BUILD_DIR] --all    # every source file of src/, tests/, bench/ and fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mode=${2:-changed}
db=$build/compile_commands.json
[ -f "$db" ] || { echo "tidy: no $db; build first (scripts/build.sh)" >&2; exit 2; }

# The sources the build knows, relative to the tree (generated moc and resource files left out).
mapfile -t known < <(python3 -c '
import json, os, sys
root = os.getcwd() + "/"
for e in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root) and "_autogen/" not in f and "/qrc_" not in f:
        print(f[len(root):])
' "$db" | sort -u)

if [ "$mode" = --all ]; then
  files=("${known[@]}")
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } |
    grep -E '^(src|tests|bench|fuzz)/.*\.(cpp|h)$' | sort -u)
  files=()
  for f in "${changed[@]}"; do
    [ -f "$f" ] || continue
    if [[ $f == *.h ]]; then
      # The sources that include the header by its path from src/ or from tests/.
      inc=${f#src/}
      inc=${inc#tests/}
      for k in "${known[@]}"; do grep -qF "#include \"$inc\"" "$k" && files+=("$k"); done
    else
      files+=("$f")
    fi
  done
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep . | sort -u | comm -12 - <(printf '%s\n' "${known[@]}"))
fi
if ((${#files[@]} == 0)); then
  echo "tidy: nothing to check"
  exit 0
fi
echo "tidy: ${#files[@]} files"
start=$SECONDS
# gcc's flags that clang does not know are left to gcc.
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "${TIDY_JOBS:-$(nproc)}" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v -E '^[0-9]+ warnings? generated|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' >&2) ||
  status=$?
echo "tidy: $((SECONDS - start)) s"
exit $status

#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it or beside it in the layer
# order (docs/architecture.md): a folder builds on its own headers and on the folders below.
#   scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, from the bottom up; folders on one line are beside each other.
layers=(
  "platform"
  "text net"
  "mail address"
  "config"
  "delivery keyring"
  "gui cli"
)
# Includes that break the rule and are known, one "file:header" a line, each with its reason;
# each goes when its code is mended. None today.
allowed=(
)

declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  [ -n "${level[$folder]:-}" ] || { echo "check-layers: src/$folder has no layer in scripts/check-layers.sh" >&2; status=1; continue; }
done
while IFS=: read -r file line include; do
  from=${file#src/}
  from=${from%%/*}
  target=${include#*\"}
  target=${target%%\"*}
  to=${target%%/*}
  [ "$to" != "$target" ] || continue # a generated header beside the sources (QuillpodConfig.h)
  [ "$to" != "$from" ] || continue
  [ -n "${level[$to]:-}" ] || continue # not a folder of src/
  if ((level[$to] >= level[$from])); then
    known=0
    for a in "${allowed[@]}"; do [ "$a" = "$file:$target" ] && known=1; done
    ((known)) && continue
    how=above
    ((level[$to] == level[$from])) && how=beside
    echo "$file:$line: includes $target, from $to, a folder $how $from" >&2
    status=1
  fi
done < <(grep -rn --include='*.cpp' --include='*.h' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src)
# An exception that no longer happens is taken out of the list, so that it cannot come back.
for a in "${allowed[@]}"; do
  grep -q "#include \"${a#*:}\"" "${a%%:*}" 2>/dev/null ||
    { echo "check-layers: ${a%%:*} no longer includes ${a#*:}: remove it from the allowed list" >&2; status=1; }
done
((status == 0)) && echo "check-layers: every include of src/ goes down the layers"
exit $status

#!/usr/bin/env bash
# The layer check against a small tree of its own: it passes a tree whose includes go down,
# and names the file, the line and the folders of an include that goes up or sideways, of a
# folder without a layer, and of an allowed exception that is gone (one listed in a copy of the
# check, since the real list is empty).
#   tests/checks/layers.sh scripts/check-layers.sh
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree() { # a fresh tree with the check and a few files whose includes go down
  rm -rf "$work/t"
  mkdir -p "$work/t/scripts" "$work/t/src"/{platform,text,net,mail,config,delivery,address,keyring,gui,cli}
  cp "$check" "$work/t/scripts/check-layers.sh"
  printf '#include "config/KeyringModule.h"\n' >"$work/t/src/keyring/Backend.cpp"
  printf '#pragma once\n#include "platform/Codec.h"\n#include <QString>\n' >"$work/t/src/mail/Auth.h"
  printf '#include "mail/Auth.h"\n#include "QuillpodConfig.h"\n' >"$work/t/src/delivery/Retry.cpp"
}
run() { # runs the check in the tree; sets out and rc
  rc=0
  out=$(bash "$work/t/scripts/check-layers.sh" 2>&1) || rc=$?
}

tree
run
[ "$rc" = 0 ] || fail "a tree whose includes go down was refused: $out"

cases=(
  # file|line added|what the check must say
  "src/mail/Auth.h|#include \"delivery/Outbox.h\"|src/mail/Auth.h:4: includes delivery/Outbox.h, from delivery, a folder above mail"
  "src/delivery/Retry.cpp|  #  include \"keyring/Backend.h\"|src/delivery/Retry.cpp:3: includes keyring/Backend.h, from keyring, a folder beside delivery"
  "src/platform/Codec.h|#include \"text/Budget.h\"|src/platform/Codec.h:1: includes text/Budget.h, from text, a folder above platform"
  "src/gui/Window.cpp|#include \"cli/CliSend.h\"|src/gui/Window.cpp:1: includes cli/CliSend.h, from cli, a folder beside gui"
  "src/config/Keyring.cpp|#include \"keyring/Backend.h\"|src/config/Keyring.cpp:1: includes keyring/Backend.h, from keyring, a folder above config"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file text said <<<"$c"
  tree
  printf '%s\n' "$text" >>"$work/t/$file"
  run
  [ "$rc" = 1 ] || fail "$file with '$text' passed (status $rc): $out"
  grep -Fx "$said" <<<"$out" >/dev/null || fail "$file with '$text': expected '$said', got: $out"
done

tree
mkdir "$work/t/src/extra"
run
[ "$rc" = 1 ] && grep -F 'src/extra has no layer' <<<"$out" >/dev/null || fail "a folder without a layer: $out"

allow() { # lists an exception in the tree's copy of the check
  sed -i "s|^allowed=($|&\n  \"$1\"|" "$work/t/scripts/check-layers.sh"
  grep -qF "\"$1\"" "$work/t/scripts/check-layers.sh" || fail "the check has no allowed list to add $1 to"
}
tree
allow "src/config/Keyring.cpp:keyring/Backend.h"
printf '#include "keyring/Backend.h"\n' >"$work/t/src/config/Keyring.cpp"
run
[ "$rc" = 0 ] || fail "a listed exception was refused: $out"
: >"$work/t/src/config/Keyring.cpp"
run
[ "$rc" = 1 ] && grep -F 'no longer includes keyring/Backend.h' <<<"$out" >/dev/null ||
  fail "an allowed include that is gone: $out"
echo "layer check: ok"

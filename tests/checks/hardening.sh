#!/usr/bin/env bash
# Fails unless each given ELF file is built hardened: full RELRO (a GNU_RELRO segment and
# immediate binding), and for a program also position-independent (PIE), with the stack
# protector (__stack_chk_fail) and checked libc calls (a __*_chk import).
#   tests/checks/hardening.sh [--program] FILE... [--library FILE...]
set -euo pipefail
kind=program status=0
fail() { echo "$1: $2" >&2; status=1; }
for arg in "$@"; do
  case $arg in
  --program | --library) kind=${arg#--}; continue ;;
  esac
  f=$arg
  [ -f "$f" ] || { fail "$f" "no such file"; continue; }
  dynamic=$(readelf -dW "$f")
  readelf -lW "$f" | grep -w GNU_RELRO >/dev/null || fail "$f" "no GNU_RELRO segment (no RELRO)"
  grep -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" >/dev/null || fail "$f" "not bound at start-up (BIND_NOW): partial RELRO"
  if [ "$kind" = program ]; then
    readelf -hW "$f" | grep -E 'Type:[[:space:]]+DYN' >/dev/null && grep -E '\(FLAGS_1\).*PIE' <<<"$dynamic" >/dev/null ||
      fail "$f" "not a position-independent executable"
    imports=$(nm -D --undefined-only "$f")
    grep -w __stack_chk_fail <<<"$imports" >/dev/null || fail "$f" "no __stack_chk_fail import: built without the stack protector"
    grep -E '__[a-z0-9_]+_chk(@|$)' <<<"$imports" | grep -v __stack_chk_fail >/dev/null ||
      fail "$f" "no checked libc call (__*_chk): built without _FORTIFY_SOURCE"
  fi
done
((status == 0)) && echo "hardened: $*"
exit $status

#!/usr/bin/env bash
# Fails when a GoogleTest program names a test by its parameter's bytes ("N-byte object
# <...>"), which change from build to build, instead of by a stable name.
#   tests/checks/test-names.sh TEST_PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  list=$(QT_QPA_PLATFORM=offscreen "$program" --gtest_list_tests) || { echo "$program: cannot list its tests" >&2; status=1; continue; }
  bad=$(grep -E '^  [^ ].*byte_object' <<<"$list" || true)
  [ -z "$bad" ] || { printf '%s: tests named by their parameter bytes:\n%s\n' "$program" "$bad" >&2; status=1; }
done
((status == 0)) && echo "every test of $# programs has a stable name"
exit $status

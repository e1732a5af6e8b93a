#!/usr/bin/env bash
# clang-tidy's run (scripts/tidy.sh) against a small tree of its own: a file that passed is not
# checked again while nothing it is made of has changed, and a change to any part of it (its
# own text, a header it includes, a NOLINT mark) has it checked again; a finding fails the run
# every time, since only passes are kept. The record of a clean run (.ci/tidy-passed) carries
# its passes to a copy of the tree at another path with no cache, and a run with a finding
# never writes it.
#   tests/checks/tidy-cache.sh scripts/tidy.sh .clang-tidy
set -euo pipefail
tidy=$1
config=$2
command -v clang-tidy >/dev/null || { echo "no clang-tidy: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

t=$work/t
mkdir -p "$t/scripts" "$t/src" "$t/build"
cp "$tidy" "$t/scripts/tidy.sh"
cp "$config" "$t/.clang-tidy"
printf 'int f(int x);\n' >"$t/src/a.h"
printf '#include "a.h"\nint f(int x) { return x + 1; }\n' >"$t/src/a.cpp"
commands() { # the compile commands of the tree at $1
  printf '[{"directory": "%s/build", "command": "/usr/bin/c++ -I%s/src -std=c++20 -o a.o -c %s/src/a.cpp", "file": "%s/src/a.cpp"}]\n' \
    "$1" "$1" "$1" "$1" >"$1/build/compile_commands.json"
}
commands "$t"
export TIDY_CACHE=$work/cache

run() { # runs the check over the tree; sets out and rc
  rc=0
  out=$(bash "$t/scripts/tidy.sh" build --all 2>&1) || rc=$?
}
expect() { # status, files checked, what the step is
  run
  [ "$rc" = "$1" ] || fail "$3: status $rc, not $1: $out"
  grep -F ", $2 to check" <<<"$out" >/dev/null || fail "$3: not $2 checked: $out"
}

expect 0 1 "a clean file, first run"
expect 0 0 "a clean file, run again"
printf 'int f(int x);\ninline int g(int x) { if (x > 1); return x; }\n' >"$t/src/a.h"
expect 1 1 "a finding in the header it includes"
grep -F 'a.h:2' <<<"$out" >/dev/null || fail "the finding is not named by its place: $out"
expect 1 1 "the same finding, run again"
printf 'int f(int x);\ninline int g(int x) { if (x > 1); return x; } // NOLINT(bugprone-suspicious-semicolon)\n' >"$t/src/a.h"
expect 0 1 "the finding marked"
expect 0 0 "the finding marked, run again"
printf 'int f(int x);\ninline int g(int x) { if (x > 1); return x; }\n' >"$t/src/a.h"
expect 1 1 "the mark taken away"
printf 'int f(int x);\n' >"$t/src/a.h"
expect 0 0 "back to the text that passed"
printf '#include "a.h"\nint f(int x) { return x + 2; }\n' >"$t/src/a.cpp"
expect 0 1 "its own text changed"
TIDY_CACHE='' expect 0 1 "without a cache"

# The record of a clean run, taken to a copy of the tree elsewhere with an empty cache.
TIDY_RECORD=1 expect 0 0 "recorded"
[ -s "$t/.ci/tidy-passed" ] || fail "a clean run with TIDY_RECORD=1 wrote no record"
u=$work/elsewhere/u
mkdir -p "$work/elsewhere"
cp -r "$t" "$u"
commands "$u"
t=$u
TIDY_CACHE=$work/cache2 expect 0 0 "a copy at another path, no cache, the record"
printf '#include "a.h"\nint f(int x) { return x + 3; }\n' >"$t/src/a.cpp"
TIDY_CACHE=$work/cache3 expect 0 1 "the copy changed"
before=$(cat "$t/.ci/tidy-passed")
printf '#include "a.h"\nint f(int x) { if (x > 1); return x; }\n' >"$t/src/a.cpp"
TIDY_RECORD=1 expect 1 1 "a finding, recording asked for"
[ "$(cat "$t/.ci/tidy-passed")" = "$before" ] || fail "a run with a finding rewrote the record"
echo "tidy cache: ok"

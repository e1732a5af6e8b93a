#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in a build directory of their own and runs
# each for FUZZ_SECONDS seconds (default 20) from its checked-in seed corpus fuzz/corpus/<name>,
# FUZZ_JOBS of them at a time (default: one per processor).
# Fails on the first crash, sanitizer report (AddressSanitizer, UndefinedBehaviorSanitizer),
# time-out or broken invariant; the input that did it is kept in $FUZZ_ARTIFACTS (default
# build-fuzz/artifacts). Installs what it needs from Debian's archive.
#
#   scripts/fuzz.sh                       # every target, 20 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh ini  # one target, ten minutes
#   build-fuzz/fuzz/fuzz_ini build-fuzz/artifacts/ini-crash-...   # replay a finding
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/apt-install.sh

packages=(cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev clang libclang-rt-14-dev)
apt_install "${packages[@]}"

seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
artifacts=${FUZZ_ARTIFACTS:-$build/artifacts}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPOD_FUZZ=ON \
  -DQUILLPOD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One target per processor at a time: each is a single process on a single thread.
jobs=${FUZZ_JOBS:-$(nproc)}
run_one() { # target: runs it, leaves its exit status in $work/<target>.status
  local t=$1 status=0
  # A fixed seed by default, so that a run repeats (FUZZ_SEED=0 lets libFuzzer pick one).
  "$build/fuzz/fuzz_$t" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" "$work/$t" "fuzz/corpus/$t" >"$work/$t.log" 2>&1 || status=$?
  echo "$status" >"$work/$t.status"
}
running=0
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "no seed corpus fuzz/corpus/$t" >&2; exit 2; }
  mkdir -p "$work/$t" # new inputs go here; the checked-in seeds stay as they are
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  echo "== fuzz_$t for $seconds s"
  run_one "$t" &
  running=$((running + 1))
done
wait
failed=()
summary=()
for t in "${targets[@]}"; do
  status=$(cat "$work/$t.status")
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$t.log" | tail -1)
  if [ "$status" -ne 0 ]; then
    tail -40 "$work/$t.log" >&2
    failed+=("$t")
    summary+=("$(printf '%-16s FAILED (exit %s, %s executions)' "$t" "$status" "${execs:-?}")")
  else
    summary+=("$(printf '%-16s %12s executions in %s s' "$t" "${execs:-?}" "$seconds")")
  fi
done
echo "== summary"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi

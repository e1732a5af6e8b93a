#!/usr/bin/env bash
# A newcomer's first start: the time from `git clone` of the repository to the compose window
# mapped and painted, through scripts/run.sh as README tells it (the packages already
# installed, no compiler cache), on a virtual X display. Each run clones into a fresh folder,
# so nothing of an earlier build is reused.
#
#   bench/startup_from_clone.sh [REPOSITORY]   default: this checkout (a local clone: no network)
#
# Environment: RUNS (default 3), BRANCH (default: the checkout's current branch), JOBS (the
# build's parallel compile count, default every core, as run.sh builds).
# Per run it prints the clone, the configure-and-build (ninja's own log: first step started
# to last step ended) and the whole time to the window mapped, which the program reports
# itself (QUILLPOD_STARTUP_PROBE holds the clock taken before `git clone` began); then the
# medians and the machine's load before and after.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="${1:-$(git -C "$here" rev-parse --show-toplevel)}"
branch="${BRANCH:-$(git -C "$repo" rev-parse --abbrev-ref HEAD)}"
RUNS="${RUNS:-3}"
# No compiler cache: the first build on a fresh machine has none.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
unset DISPLAY WAYLAND_DISPLAY # run.sh then starts the program under xvfb-run

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A configured home, so that the first start shows no warning box over the window.
home="$work/home"
mkdir -p "$home"
printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
    >"$home/Quillpod.Ini"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $repo ($branch)"
: >"$work/runs.txt"
for run in $(seq "$RUNS"); do
    dir="$work/clone-$run"
    t0="${EPOCHREALTIME/./}"
    git clone -q --branch "$branch" "$repo" "$dir"
    t1="${EPOCHREALTIME/./}"
    out="$(cd "$dir" && JOBS="${JOBS:-}" QUILLPOD_HOME="$home" QUILLPOD_STARTUP_PROBE="$t0" \
        scripts/run.sh 2>"$work/run-$run.err" | tail -n 1)" || true
    if [[ ! "$out" =~ mapped_us=([0-9]+) ]]; then
        echo "startup_from_clone.sh: no probe line in run $run: '$out'" >&2
        tail -n 20 "$work/run-$run.err" >&2
        exit 1
    fi
    mapped_us="${BASH_REMATCH[1]}"
    # ninja's log: start and end of every step in ms since the build began, one build here.
    build_ms="$(awk '!/^#/ { if (NR == 2 || $1 < lo) lo = $1; if ($2 > hi) hi = $2 } END { print hi - lo }' \
        "$dir/build/.ninja_log")"
    steps="$(grep -vc '^#' "$dir/build/.ninja_log")"
    printf 'run %d: clone %.1f s, build %.1f s (%d steps), clone to window mapped %.1f s\n' "$run" \
        "$(echo "($t1 - $t0) / 1000000" | bc -l)" "$(echo "$build_ms / 1000" | bc -l)" "$steps" \
        "$(echo "$mapped_us / 1000000" | bc -l)"
    echo "$(((t1 - t0) / 1000)) $build_ms $((mapped_us / 1000))" >>"$work/runs.txt"
    rm -rf "$dir"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/runs.txt" <<'EOF'
import statistics, sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
med = lambda i: statistics.median(r[i] for r in rows) / 1000
print("median of %d: clone %.1f s, build %.1f s, clone to window mapped %.1f s (range %.1f–%.1f s)"
      % (len(rows), med(0), med(1), med(2), min(r[2] for r in rows) / 1000, max(r[2] for r in rows) / 1000))
EOF

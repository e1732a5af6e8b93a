#!/usr/bin/env bash
# Minimises and restores the compose window under Xvfb with a real window manager
# (openbox) and captures the screen while the effect plays.
#   scripts/animation-frames.sh [output-dir]      (default: /tmp/quillpod-frames)
# BUILD_DIR names the build (default: build). SLOWDOWN (default 8) plays the effect that
# many times slower so that a screen grabber started from the shell catches several
# frames; SLOWDOWN=1 shows what the real speed leaves to catch.
# Output: before.png, minimise-NN.png, minimised.png, restore-NN.png, restored.png and
# quillpod.stderr (the program's diagnostics, e.g. sanitizer reports of an ASan build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-/tmp/quillpod-frames}
slowdown=${SLOWDOWN:-8}
[ -x "$build/quillpod" ] || { echo "no $build/quillpod; build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.png


export QP_BUILD=$build QP_OUT=$out QP_SLOWDOWN=$slowdown
scripts/with-desktop.sh bash -c '
  set -euo pipefail
  QUILLPOD_EFFECT_SLOWDOWN=$QP_SLOWDOWN LANG=C.UTF-8 "$QP_BUILD/quillpod" 2>"$QP_OUT/quillpod.stderr" &
  app=$!
  cleanup() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  trap cleanup EXIT
  wid=$(xdotool search --sync --onlyvisible --name "^Quillpod$" | head -1)
  xdotool windowsize "$wid" 520 380 windowmove "$wid" 240 120
  sleep 1
  import -window root "$QP_OUT/before.png"

  # Grabs the screen back to back for about $1 seconds into $QP_OUT/$2-NN.png.
  grab() {
    local until=$(( $(date +%s%N) + $1 * 1000000000 )) n=0
    while [ "$(date +%s%N)" -lt "$until" ]; do
      import -window root "$(printf "%s/%s-%02d.png" "$QP_OUT" "$2" "$n")"
      n=$((n + 1))
    done
  }
  span=$(( (200 * QP_SLOWDOWN + 999) / 1000 + 1 ))

  grab "$span" minimise &
  grabber=$!
  sleep 0.05
  xdotool windowminimize "$wid"
  wait "$grabber"
  echo "after minimise: $(xprop -id "$wid" WM_STATE | grep "window state")"
  import -window root "$QP_OUT/minimised.png"

  grab "$span" restore &
  grabber=$!
  sleep 0.05
  xdotool windowactivate "$wid"
  wait "$grabber"
  echo "after restore: $(xprop -id "$wid" WM_STATE | grep "window state")"
  sleep 0.3
  import -window root "$QP_OUT/restored.png"
'
ls "$out"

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
for tool in xvfb-run openbox xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$build/quillpod" ] || { echo "no $build/quillpod; build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.png

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A configured program home, so that start-up shows no message box.
printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
  >"$home/Quillpod.Ini"
: >"$home/Quillpod.log"

export QP_BUILD=$build QP_OUT=$out QP_HOME=$home QP_SLOWDOWN=$slowdown
xvfb-run -a -s '-screen 0 1024x700x24' bash -c '
  set -euo pipefail
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  QUILLPOD_HOME=$QP_HOME QUILLPOD_EFFECT_SLOWDOWN=$QP_SLOWDOWN LANG=C.UTF-8 "$QP_BUILD/quillpod" 2>"$QP_OUT/quillpod.stderr" &
  app=$!
  cleanup() { kill "$app" "$wm" 2>/dev/null || true; wait 2>/dev/null || true; }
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

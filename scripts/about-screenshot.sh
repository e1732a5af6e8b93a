#!/usr/bin/env bash
# Pictures of the about window:
#   about-offscreen.png  the window as it draws itself (QWidget::grab, offscreen platform),
#                        taken by the about window's layout test;
#   about-desktop.png    the whole screen under Xvfb with openbox, after opening the window
#                        from the compose window's Help menu (Alt+H, A).
#   scripts/about-screenshot.sh [output-dir]      (default: /tmp/quillpod-about)
# BUILD_DIR names the build (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-/tmp/quillpod-about}
for tool in xvfb-run openbox xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$build/quillpod" ] && [ -x "$build/tests/test_ui" ] || { echo "build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
shots=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$shots" "$home"' EXIT

QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 QUILLPOD_SCREENSHOT_DIR=$shots \
  "$build/tests/test_ui" --gtest_filter='AboutWindow.LayoutKeepsEveryTextWholeAndLevel' >/dev/null
mv "$shots/about.png" "$out/about-offscreen.png"

printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
  >"$home/Quillpod.Ini"
: >"$home/Quillpod.log"
export QP_BUILD=$build QP_OUT=$out QP_HOME=$home
xvfb-run -a -s '-screen 0 1024x700x24' bash -c '
  set -euo pipefail
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  QUILLPOD_HOME=$QP_HOME LANG=C.UTF-8 "$QP_BUILD/quillpod" 2>/dev/null &
  app=$!
  cleanup() { kill "$app" "$wm" 2>/dev/null || true; wait 2>/dev/null || true; }
  trap cleanup EXIT
  wid=$(xdotool search --sync --onlyvisible --name "^Quillpod$" | head -1)
  xdotool windowactivate --sync "$wid"
  sleep 0.5
  xdotool key --clearmodifiers alt+h
  sleep 0.3
  xdotool key a
  about=$(timeout 10 xdotool search --sync --onlyvisible --name "バージョン情報" | head -1)
  sleep 0.5
  import -window root "$QP_OUT/about-desktop.png"
  echo "about window: $(xwininfo -id "$about" | grep -E "Width|Height" | tr -s " " | tr "\n" " ")"
'
ls "$out"

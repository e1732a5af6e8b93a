#!/usr/bin/env bash
# Runs a command on a fresh virtual desktop: Xvfb (1024x700) with openbox as its window
# manager, and a configured program home in $QUILLPOD_HOME so that start-up shows no
# message box. The desktop and the home are gone when the command ends.
#   scripts/with-desktop.sh COMMAND [ARG...]
set -euo pipefail
for tool in xvfb-run openbox xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if [ -z "${QP_ON_DESKTOP:-}" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer=1.41\r\n' \
    >"$home/Quillpod.Ini"
  : >"$home/Quillpod.log"
  QP_ON_DESKTOP=1 QUILLPOD_HOME=$home xvfb-run -a -s '-screen 0 1024x700x24' "$0" "$@"
  exit
fi
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$@"

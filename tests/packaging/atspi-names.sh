#!/usr/bin/env bash
# Reads every window of the program over AT-SPI, as a screen reader does: a private session
# bus with the AT-SPI bus, a private Xvfb display with openbox, the program with a log of a
# few hundred records; atspi_names.py opens each window with the keys and finds every name.
#   atspi-names.sh QUILLPOD
# Exit 77 (skipped) when a piece is not installed (scripts/install-deps.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${QP_ATSPI_INNER:-}" != 1 ]; then
  skip() { echo "SKIP: $*"; exit 77; }
  for tool in Xvfb openbox dbus-run-session xdotool xprop; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || skip "AT-SPI bus missing (at-spi2-core)"
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi missing (python3-pyatspi)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/run" "$work/home"
  chmod 700 "$work/run"
  rc=0
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    QP_ATSPI_INNER=1 QP_WORK="$work" QP_PROGRAM="$1" \
    dbus-run-session -- bash "$here/atspi-names.sh" || rc=$?
  if [ "$rc" != 0 ]; then
    echo "--- quillpod"; tail -20 "$work/quillpod.log" 2>/dev/null || true
  fi
  exit "$rc"
fi

work=$QP_WORK
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

home=$work/quillpod-home
mkdir -p "$home"
# A login user: a send asks for the password before it connects.
printf '[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\nUser=someone\r\n[Application]\r\nVer=1.41\r\n' \
  >"$home/Quillpod.Ini"
# A log of several of the viewer's pieces, some lines Japanese.
for i in $(seq 400); do
  printf 'Quillpod Log=======2026/12/20 9:05:%02d==========\r\nResult: Succeed\r\nTo : 0901000%04d@jp-t.ne.jp\r\nPIN: #\r\nFrom: me@example.org\r\nServer: 127.0.0.1\r\n' $((i % 60)) "$i"
  printf '\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd %d\r\n=========================================\r\n\r\n' "$i"
done >"$home/Quillpod.log"
QUILLPOD_HOME=$home QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$QP_PROGRAM" >"$work/quillpod.log" 2>&1 &
pids+=($!)
/usr/bin/python3 "$here/atspi_names.py" --log "$home/Quillpod.log"

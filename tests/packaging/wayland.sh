#!/usr/bin/env bash
# Runs the program's Wayland tests (tests/gui/Wayland_test.cpp, the OnWayland cases) on
# Weston's headless compositor, started here in a private runtime directory, with Qt's Wayland
# platform plugin (qt6-wayland). Anything the program writes to standard error fails the test:
# a warning from the platform plugin is what a user's terminal would show.
#   wayland.sh TEST_GUI
# Exit 77 (skipped) when Weston or the plugin is not installed (scripts/install-deps.sh installs them).
set -euo pipefail
skip() { echo "SKIP: $*"; exit 77; }
command -v weston >/dev/null || skip "weston is not installed"
compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
  skip "Qt's Wayland platform plugin missing (qt6-wayland)"
compgen -G '/usr/lib/*/weston/headless-backend.so' >/dev/null ||
  compgen -G '/usr/lib/*/libweston-*/headless-backend.so' >/dev/null || skip "Weston's headless backend missing"

work=$(mktemp -d)
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
socket=quillpod-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1024 --height=700 \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "weston did not start"; cat "$work/weston.log"; exit 1; }

rc=0
# Under the sanitizers (a QUILLPOD_SANITIZE build) the plugin's own allocations are not leaks.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/wayland-lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The headless compositor has no seat, and Qt 6.4's Wayland text input then crashes on the
# first text cursor painted; the compose input method is what a desktop without one uses.
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose "$1" --gtest_filter='OnWayland.*' \
  >"$work/out.log" 2>"$work/err.log" || rc=$?
cat "$work/out.log"
if grep -q 'SKIPPED' "$work/out.log" && ! grep -q '\[  PASSED  \] [1-9]' "$work/out.log"; then
  echo "FAIL: the tests were skipped: the program did not run on Wayland"
  rc=1
fi
# The tests' SMTP server (Python's asyncio) shares standard error; its words are not the program's.
grep -v -e '^Task was destroyed but it is pending!$' -e '^task: <Task ' "$work/err.log" >"$work/program-err.log" || true
if [ -s "$work/program-err.log" ]; then
  echo "FAIL: standard error:"
  cat "$work/program-err.log"
  rc=1
fi
exit "$rc"

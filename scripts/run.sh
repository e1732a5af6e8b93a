#!/usr/bin/env bash
# Installs what is needed, builds and starts Quillpod. Without a display it starts under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The two programs and the keyring module only: the tests and benchmarks are scripts/test.sh's.
BUILD_TARGETS="quillpod quillpod-send quillpod_keyring" scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "${BUILD_DIR:-build}/quillpod" "$@"
else
  exec xvfb-run -a -s '-screen 0 1280x800x24' "${BUILD_DIR:-build}/quillpod" "$@"
fi

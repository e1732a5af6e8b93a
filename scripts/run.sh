#!/usr/bin/env bash
# Installs what is needed, builds and starts Quillpod. Without a display it starts under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "${BUILD_DIR:-build}/quillpod" "$@"
else
  exec xvfb-run -a -s '-screen 0 1280x800x24' "${BUILD_DIR:-build}/quillpod" "$@"
fi

#!/usr/bin/env bash
# Builds and saves a PNG of every window into ./screenshots (or $QP_SCREENSHOT_DIR),
# drawn by the offscreen platform with the installed Japanese font.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QP_SCREENSHOT_DIR=${QP_SCREENSHOT_DIR:-$PWD/screenshots}
mkdir -p "$QP_SCREENSHOT_DIR"
ctest --test-dir "${BUILD_DIR:-build}" -R 'Screenshot|AboutWindow.Layout' --output-on-failure
ls -1 "$QP_SCREENSHOT_DIR"

#!/usr/bin/env bash
# Installs what is needed, builds and runs every test. SANITIZE=1 builds with ASan+UBSan
# into build-asan instead. Arguments go to cmake's configure step (-DQUILLPOD_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ "${SANITIZE:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-asan} BUILD_TYPE=Debug
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  # The benchmarks have no tests and mean nothing under the sanitizers: the plain build checks
  # that they compile.
  scripts/build.sh -DQUILLPOD_SANITIZE=ON -DQUILLPOD_BENCHMARKS=OFF "$@"
else
  scripts/build.sh "$@"
fi
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 300

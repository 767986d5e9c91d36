#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# Pass "asan" or "tsan" to run the tests under a sanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
[ "${VLT_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)" --no-tests=error

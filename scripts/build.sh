#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything (optimised, with debug
# info) into build/, and runs the player once it is built.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VLT_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
if [ -x build/app/VorlentaDesktop3 ]; then
    exec build/app/VorlentaDesktop3 "$@"
fi

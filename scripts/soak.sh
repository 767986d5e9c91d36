#!/bin/bash
# Soak run of the player, driven by random remote requests for MINUTES:
#   bash scripts/soak.sh MINUTES [--build build-asan] [--mode headless|window]
#                                [--pace realtime|FACTOR] [--seed N]
# The player runs as a user starts it (an isolated home, the simulated audio
# device); a library of real and damaged files, playlists and an HTTP server
# on loopback are made in a temporary folder. A request not answered in time,
# a crash, a sanitizer report, a failure without words or memory and threads
# that grow over the run fail it (exit 1). Not part of the CTest suite.
set -euo pipefail
exec python3 "$(dirname "$0")/soak.py" "$@"

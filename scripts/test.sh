#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# Pass "asan" or "tsan" to run the tests under a sanitizer instead. Folders of
# tests/ after it (engine outputs ...) narrow the build and the run to their
# tests. VLT_JOBS sets the parallel jobs (default: every processor);
# VLT_TEST_EXCLUDE, a regular expression, leaves the tests it matches out;
# VLT_DEBUG_INFO=lines builds with line tables only (faster; CI uses it).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
[ $# -gt 0 ] && shift
[ "${VLT_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh
jobs="${VLT_JOBS:-$(nproc)}"
skip="${VLT_TEST_EXCLUDE:-}"
if [ "$preset" = tsan ]; then
    # Left out under ThreadSanitizer only. The design cache's tests make the
    # longest filter designs (millions of points in extended precision): over
    # ten minutes each, on one thread. The team-size tests force OpenMP teams
    # of several threads, whose joins happen inside libgomp, which is not
    # instrumented: each later use of the stack the team read is reported.
    # The PipeWire test runs a real sound server's libraries in the test
    # (ALSA's pipewire plugin, libpipewire, SPA), none of them instrumented:
    # their own locking is all TSan would see; the output's threads over ALSA
    # are checked by the tests on private file PCMs.
    # All are run in the plain and ASan suites.
    tsan_skip='^engine\.DesignCache\.|^dsp\.TransformParallel\.|^dsp\.(TransformExtended|MinimumPhase)\.SameBitsForAnyTeamSize$|^outputs\.CorePipeWire\.'
    skip="${skip:+$skip|}$tsan_skip"
fi
exclude=()
[ -n "$skip" ] && exclude=(-E "$skip")
cmake --preset "$preset" ${VLT_DEBUG_INFO:+-DVLT_DEBUG_INFO="$VLT_DEBUG_INFO"}
if [ $# -gt 0 ]; then
    targets=()
    regex=""
    for folder in "$@"; do
        targets+=("tests/$folder/all")
        regex="${regex:+$regex|}$folder"
    done
    cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
    # Test names start with their folder and a dot ("control." is not
    # "control-client.").
    ctest --preset "$preset" -j "$jobs" --no-tests=error -R "^($regex)\\." "${exclude[@]}"
else
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" --no-tests=error "${exclude[@]}"
fi

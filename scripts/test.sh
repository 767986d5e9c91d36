#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# Pass "asan" or "tsan" to run the tests under a sanitizer instead. Folders of
# tests/ after it (engine outputs ...) narrow the build and the run to their
# tests. VLT_JOBS sets the parallel jobs (default: every processor);
# VLT_TEST_EXCLUDE, a regular expression, leaves the tests it matches out;
# VLT_DEBUG_INFO=lines builds with line tables only (faster; CI uses it, and
# "none" for the plain suite); VLT_OPTIMIZE=-O1 builds everything at -O1
# (CI's sanitized suites), VLT_TEST_OPTIMIZE=-O1 only the tests' own code (CI);
# VLT_TIER_COPIES=dispatched compiles only the DSP copies this machine runs
# (CI's sanitized suites, whose folders never compare them).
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
    # The PipeWire tests run a real sound server's libraries in the test or
    # in the player it starts (ALSA's pipewire plugin, libpipewire, SPA),
    # none of them instrumented: their own locking is all TSan would see; the
    # output's threads over ALSA are checked by the tests on private file PCMs.
    # The endless Ogg packet grows inside libogg page by page, and TSan's
    # allocator copies the whole packet at every growth: minutes of one core
    # for a test of a memory bound, not of threads.
    # The moves, the pause and the list's edits measured on the simulated
    # device at its real pace read clicks and places from the samples it
    # played: TSan slows the engine so far that the device runs dry, which
    # they would read as clicks, and the last second of a track is over
    # before a move is made in it (the threads of a move are checked by the
    # other cases there, those of an edit by the playlist's); the last
    # tenth, before a device's ring, even more so.
    # All are run in the plain and ASan suites.
    tsan_skip='^engine\.EngineMoves\.(EveryMove|Pause|AMoveInATracksLastSecond|InTheListsLastSecond|MovesCloseTogether|AnEdit)|^engine\.EngineDeviceRing\.|^transports\.OversizedHeaders\.OggPacketThatNeverEnds(IsGivenUp|PlaysTheWholePagesBefore)$|^engine\.DesignCache\.|^dsp\.TransformParallel\.|^dsp\.(TransformExtended|MinimumPhase)\.SameBitsForAnyTeamSize$|^outputs\.CorePipeWire\.|^app\.PlayerControl\.(SoundServerThat|StoppedPlayerPlaysOnWhereAFrozenSoundServer)'
    skip="${skip:+$skip|}$tsan_skip"
fi
exclude=()
[ -n "$skip" ] && exclude=(-E "$skip")
cmake --preset "$preset" ${VLT_DEBUG_INFO:+-DVLT_DEBUG_INFO="$VLT_DEBUG_INFO"} \
    -DVLT_OPTIMIZE="${VLT_OPTIMIZE:--O2}" -DVLT_TEST_OPTIMIZE="${VLT_TEST_OPTIMIZE:-}" \
    -DVLT_TIER_COPIES="${VLT_TIER_COPIES:-all}"
# The slowest tests start first, so that none of them is left running alone at
# the end: a build without timings of its own yet starts from those kept in
# tests/slow-tests.txt (CTest keeps its own from then on).
binary_dir=build
[ "$preset" = default ] || binary_dir="build-$preset"
costs="$binary_dir/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    { awk -v preset="$preset" '$1 == preset && NF == 3 {print $2, 1, $3}' tests/slow-tests.txt; echo ---; } > "$costs"
fi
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

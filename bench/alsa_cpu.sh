#!/usr/bin/env bash
# The player's processor time while it plays a 44.1 kHz FLAC file through its
# default chain, on two devices: ALSA's default device playing into a PipeWire
# daemon of the script's own (a null sink at real pace, ALSA's pipewire PCM
# unpacked by scripts/pipewire-alsa-plugin.sh), and beside it the simulated
# device at real pace; then while it is idle (started, nothing playing), with
# no display and, where Xvfb is installed, with its window on an X display.
# Reported as the share of one core (the median of several runs), with the
# wake-ups a second and, for the median run, the time of each thread.
# Usage: bash bench/alsa_cpu.sh [seconds, default 30] [runs, default 3]: the music plays
# seconds + 10, measured from 5 s in for seconds - 5.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
player="$root/build/app/VorlentaDesktop3"
seconds="${1:-30}"
runs="${2:-3}"
[ -x "$player" ] || { echo "build the player first: $player" >&2; exit 1; }
[ "$seconds" -ge 15 ] || { echo "at least 15 seconds of music" >&2; exit 1; }
work="$(mktemp -d)"
session="$root/tests/support/pipewire-session.sh"
xvfb_pid=""
cleanup() {
    bash "$session" stop "$work/pw" >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Longer than the measurement by 10 s: a player that ends early is not measured.
sox -n -r 44100 -b 16 -c 2 "$work/music.flac" synth "$((seconds + 10))" pink gain -12

# Run time (ns) and voluntary switches of every thread of a process, one line
# a thread: "tid name runtime switches".
snapshot() {
    local t
    for t in /proc/"$1"/task/*; do
        local run=0 vol=0 name=""
        read -r run _ 2>/dev/null <"$t/schedstat" || continue
        vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
        name=$(tr ' ' '_' <"$t/comm" 2>/dev/null) || continue
        echo "${t##*/} $name $run ${vol:-0}"
    done
}

# Share of a core, wake-ups a second and the threads' shares between two
# snapshots; a thread born in between counts from its start.
compare() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
def read(path):
    d = {}
    for line in open(path):
        tid, name, run, vol = line.split()
        d[tid] = (name, int(run), int(vol))
    return d
a, b, secs = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
total = wakes = 0.0
names = {}
for tid, (name, run, vol) in b.items():
    run0, vol0 = (a[tid][1], a[tid][2]) if tid in a else (0, 0)
    total += run - run0
    wakes += vol - vol0
    names[name] = names.get(name, 0) + run - run0
parts = sorted(((v, k) for k, v in names.items() if v / secs / 1e7 >= 0.01), reverse=True)
print(f"{100 * total / secs / 1e9:.2f} {wakes / secs:.0f} " +
      ",".join(f"{k}={v / secs / 1e7:.2f}" for v, k in parts))
PY
}

# Starts the player with the given extra environment (and file, if any),
# measures for the given seconds from 5 s after the start, ends it; prints
# "share wakes threads".
measure() {
    local label="$1" config="$2" file="$3" window="$4"
    shift 4
    local home="$work/home-$label"
    rm -rf "$home"
    mkdir -p "$home/.vorlenta"
    [ -z "$config" ] || cp "$config" "$home/.vorlenta/Vorlenta.xml"
    env -u VLT_COREAUDIO_BACKEND HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@" \
        "$player" $file >"$home/out.log" 2>&1 &
    local pid=$!
    # Start-up and the filter designs left out: the music plays (and the
    # splash is over) 5 s after the start. A fixed time, so that a build whose
    # threads have no names is measured alike.
    sleep 5
    snapshot "$pid" >"$work/s0"
    sleep "$window"
    snapshot "$pid" >"$work/s1"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$label: the player ended before the measurement did; it said:" >&2
        tail -n 5 "$home/out.log" >&2
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    compare "$work/s0" "$work/s1" "$window"
}

# The median run of several, by share: "share wakes threads".
median() {
    local label="$1"
    shift
    local i
    for i in $(seq "$runs"); do
        measure "$label" "$@"
    done | sort -n | sed -n "$(((runs + 1) / 2))p"
}

report() {
    local line="$2"
    read -r share wakes threads <<<"$line"
    printf '  %-58s %5s %%  (%s wake-ups/s)\n' "$1" "$share" "$wakes"
    printf '  %-58s %s\n' "" "${threads//,/ }"
}

plugin="$(bash "$root/scripts/pipewire-alsa-plugin.sh" 2>/dev/null | tail -n 1)"
mkdir -p "$work/pw"
cat >"$work/asound.conf" <<CONF
pcm_type.pipewire { lib "$plugin" }
pcm.!default { type pipewire }
CONF
# Beside the default chain (which resamples to 96 kHz), the same chain at the
# file's own rate: what the device layer costs shows without the resampler.
cat >"$work/native.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<xml>
	<engine channels="2" fft_size="512" type="coreaudio">
		<defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="44100"/>
		<transport/>
	</engine>
	<interface full_screen="0"/>
	<log enabled="0"/>
</xml>
XML
window=$((seconds - 5))
headless=(QT_QPA_PLATFORM=offscreen)
pw_env=("${headless[@]}" XDG_RUNTIME_DIR="$work/pw/run" ALSA_CONFIG_PATH="$work/asound.conf")
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
# The default chain plays at 96 kHz: the sink's clock runs at that rate.
bash "$session" start "$work/pw" 96000 $$
alsa=$(median alsa "" "$work/music.flac" "$window" "${pw_env[@]}")
sim=$(median sim "" "$work/music.flac" "$window" "${headless[@]}" VLT_COREAUDIO_BACKEND=sim)
bash "$session" stop "$work/pw"
bash "$session" start "$work/pw" 44100 $$
alsa44=$(median alsa44 "$work/native.xml" "$work/music.flac" "$window" "${pw_env[@]}")
sim44=$(median sim44 "$work/native.xml" "$work/music.flac" "$window" "${headless[@]}" VLT_COREAUDIO_BACKEND=sim)
bash "$session" stop "$work/pw"
idle=$(median idle "" "" 20 "${headless[@]}" VLT_COREAUDIO_BACKEND=sim)
idle_x="(no Xvfb)"
if command -v Xvfb >/dev/null; then
    display=":$((100 + $$ % 800))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    idle_x=$(median idlex "" "" 20 DISPLAY="$display" VLT_COREAUDIO_BACKEND=sim)
fi
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

echo "player CPU, share of one core, median of $runs runs ($window s measured while $((seconds + 10)) s of 44.1 kHz FLAC play);"
echo "load average $load_before before, $load_after after, on $(nproc) cores:"
report "default chain (to 96 kHz), ALSA default -> PipeWire null sink" "$alsa"
report "default chain (to 96 kHz), simulated device at real pace" "$sim"
report "at 44.1 kHz, ALSA default -> PipeWire null sink" "$alsa44"
report "at 44.1 kHz, simulated device at real pace" "$sim44"
report "idle (started, nothing playing), no display" "$idle"
report "idle (started, nothing playing), window on Xvfb" "$idle_x"

#!/usr/bin/env bash
# Slips through the sound server: the player and ALSA's own `aplay` play the
# same 96 kHz music (24 bits in S32 words, period 2048, ring 8192) through
# ALSA's default device, the pipewire PCM, into a PipeWire daemon of the
# script's own whose null sink runs at 48 kHz (PipeWire resamples); the
# sink's monitor is recorded twice side by side and bench/alsa_slips.py
# follows the music through both recordings, counting the places where frames
# were lost or inserted: a slip in both recordings is the played stream's (a
# cycle of the graph it missed, or a ring that ran dry, which the underrun
# reports tell), one in only one recording is that recorder's own (a
# recording client falls behind on a busy machine too; the recorders run at
# real-time priority where that is allowed). The players take turns, run
# after run, so that all meet the same load; each line gives the load
# average (1 min) before and after, and the last lines count for each player
# the runs with slips among those measured.
# Usage: bash bench/alsa_slips.sh [runs, default 20] [seconds, default 30]
#        [which, default "player aplay"]
# "aplay_nb" in which is `aplay -N`: the same PCM opened non-blocking, each
# full ring waited for with snd_pcm_wait, as the player's device thread does.
# Optional load on the other cores: VLT_SLIPS_BUSY=<number of busy loops>.
# VLT_SLIPS_PROFILE=<folder> keeps there the graph's timing of each play
# (pw-profiler's log, "<run>-<who>.log"): a stream that missed a cycle shows
# as a node triggered but not awake when the next cycle began.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
player="$root/build/app/VorlentaDesktop3"
runs="${1:-20}"
seconds="${2:-30}"
which="${3:-player aplay}"
python=/usr/bin/python3
[ -x "$python" ] && "$python" -c 'import numpy' 2>/dev/null ||
    { echo "needs Debian's python3 with numpy (apt-get install python3-numpy)" >&2; exit 1; }
command -v aplay >/dev/null || { echo "needs aplay (apt-get install alsa-utils)" >&2; exit 1; }
[ -x "$player" ] || { echo "build the player first: $player" >&2; exit 1; }
work="$(mktemp -d)"
session="$root/tests/support/pipewire-session.sh"
busy=()
cleanup() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    bash "$session" stop "$work/pw" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$python" "$root/bench/alsa_slips.py" make "$work" "$seconds"
plugin="$(bash "$root/scripts/pipewire-alsa-plugin.sh" 2>/dev/null | tail -n 1)"
cat >"$work/asound.conf" <<CONF
pcm_type.pipewire { lib "$plugin" }
pcm.!default { type pipewire }
CONF
# The music's own rate at 0 dB (no volume control), the rest as a first
# start has it; the log tells the period and ring and any underrun.
cat >"$work/player.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<xml>
	<engine channels="2" fft_size="512" type="coreaudio" volume_limit="0" volume_min="0">
		<defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
		<transport/>
	</engine>
	<interface full_screen="0"/>
	<log enabled="1"/>
</xml>
XML
mkdir -p "$work/pw"
bash "$session" start "$work/pw" 48000 $$
export XDG_RUNTIME_DIR="$work/pw/run"
# The graph's cycle as a desktop has it, set by the streams' own latency (the
# pipewire PCM asks for its avail_min): the session's long forced cycle would
# need more than the ring of 8192 frames holds at 96 kHz.
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null

for _ in $(seq "${VLT_SLIPS_BUSY:-0}"); do
    (while :; do :; done) &
    busy+=($!)
done

load() { cut -d' ' -f1 /proc/loadavg; }

play_player() {
    local home="$work/home"
    rm -rf "$home"
    mkdir -p "$home/.vorlenta"
    cp "$work/player.xml" "$home/.vorlenta/Vorlenta.xml"
    env -u VLT_COREAUDIO_BACKEND HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
        ALSA_CONFIG_PATH="$work/asound.conf" "$player" "$work/music.wav" >"$work/player.out" 2>&1 &
    local pid=$!
    local i
    # Started when the device is (design work first on a busy machine).
    for i in $(seq 600); do
        grep -q "CoreAudio engine started" "$home/.vorlenta/Vorlenta.log" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep "$((seconds + 2))"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local underruns
    underruns=$(grep -c "ALSA: underrun" "$home/.vorlenta/Vorlenta.log" 2>/dev/null || true)
    grep -o "playing .*frames" "$home/.vorlenta/Vorlenta.log" | head -n 1 >"$work/how" || true
    echo "underrun-reports=${underruns:-0} ($(cat "$work/how"))"
}

# Two recorders of the sink's monitor, at the sink's rate.
record() {
    local i rt=""
    chrt -f 70 true 2>/dev/null && rt="chrt -f 70"
    for i in 1 2; do
        $rt pw-record -P '{ stream.capture.sink=true }' --target vlt-test-sink --format s16 --channels 2 \
            --rate 48000 "$work/rec$i.wav" >/dev/null 2>&1 </dev/null &
        echo $! >"$work/rec$i.pid"
    done
    if [ -n "${VLT_SLIPS_PROFILE:-}" ]; then
        # In the work folder: it leaves plotting scripts where it runs.
        (cd "$work" && exec pw-profiler -o "$work/profiler.log" >/dev/null 2>&1 </dev/null) &
        echo $! >"$work/profiler.pid"
    fi
    # Recording once both streams are linked.
    for i in $(seq 50); do
        [ "$(timeout 5 pw-cli ls Node 2>/dev/null | grep -c 'application.name = "pw-record"')" -ge 2 ] && break
        sleep 0.1
    done
    sleep 0.3
}

stop_recording() {
    kill "$(cat "$work/rec1.pid")" "$(cat "$work/rec2.pid")" 2>/dev/null || true
    wait "$(cat "$work/rec1.pid")" "$(cat "$work/rec2.pid")" 2>/dev/null || true
    if [ -f "$work/profiler.pid" ]; then
        kill "$(cat "$work/profiler.pid")" 2>/dev/null || true
        wait "$(cat "$work/profiler.pid")" 2>/dev/null || true
        rm -f "$work/profiler.pid"
        mkdir -p "$VLT_SLIPS_PROFILE"
        mv "$work/profiler.log" "$VLT_SLIPS_PROFILE/$1.log" 2>/dev/null || true
    fi
}

play_aplay() {
    ALSA_CONFIG_PATH="$work/asound.conf" aplay -q -D default -t raw -f S32_LE -r 96000 -c 2 \
        --period-size=2048 --buffer-size=8192 "$@" "$work/music.s32" >"$work/aplay.out" 2>&1 || true
    echo "underrun-reports=$(grep -c -i underrun "$work/aplay.out" || true)"
}

play_aplay_nb() {
    play_aplay -N
}

printf '%-4s %-7s %-11s %s\n' run who load result | tee "$work/lines"
for run in $(seq "$runs"); do
    set -- $which
    # Turns: the first of a run alternates.
    [ $((run % 2)) -eq 1 ] || set -- $(printf '%s\n' "$@" | tac)
    for who in "$@"; do
        before=$(load)
        record
        said=$("play_$who")
        stop_recording "$run-$who"
        after=$(load)
        result=$("$python" "$root/bench/alsa_slips.py" analyse "$work" "$work/rec1.wav" "$work/rec2.wav")
        printf '%-4s %-7s %-11s %s %s\n' "$run" "$who" "$before-$after" "$result" "$said" | tee -a "$work/lines"
    done
done
awk 'NR > 1 { n[$2]++; if ($4 == "slips=?") q[$2]++; else if ($4 != "slips=0") s[$2]++ }
     END { for (w in n) printf "%s: slips in %d of %d runs measured (%d not measured)\n", w, s[w], n[w] - q[w], q[w] }' \
    "$work/lines"

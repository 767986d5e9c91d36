#!/usr/bin/env bash
# The player's processor time while it plays a 44.1 kHz FLAC file through its
# default chain, on two devices in one run: ALSA's default device playing into
# a PipeWire daemon of the script's own (a null sink at real pace, ALSA's
# pipewire PCM unpacked by scripts/pipewire-alsa-plugin.sh), and beside it the
# simulated device at real pace. Reported as the share of one core, measured
# over the middle of the playback (start-up and the filter designs left out).
# Usage: bash bench/alsa_cpu.sh [seconds of music, default 30]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
player="$root/build/app/VorlentaDesktop3"
seconds="${1:-30}"
[ -x "$player" ] || { echo "build the player first: $player" >&2; exit 1; }
work="$(mktemp -d)"
session="$root/tests/support/pipewire-session.sh"
cleanup() { bash "$session" stop "$work/pw" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT

sox -n -r 44100 -b 16 -c 2 "$work/music.flac" synth "$seconds" pink gain -12
ticks=$(getconf CLK_TCK)

# Runs the player on the file with the given extra environment; prints the
# share of a core it used from 5 s into the playback to 5 s before its end.
measure() {
    local home="$work/home-$1"
    local config="$2"
    shift 2
    mkdir -p "$home/.vorlenta"
    [ -z "$config" ] || cp "$config" "$home/.vorlenta/Vorlenta.xml"
    env -u VLT_COREAUDIO_BACKEND HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen "$@" \
        "$player" "$work/music.flac" >"$home/out.log" 2>&1 &
    local pid=$!
    sleep 5
    local t0 c0 t1 c1
    t0=$(date +%s.%N)
    c0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    sleep $((seconds - 10))
    t1=$(date +%s.%N)
    c1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    wait "$pid" || true
    python3 -c "print(f'{100.0 * ($c1 - $c0) / $ticks / ($t1 - $t0):.2f}')"
}

plugin="$(bash "$root/scripts/pipewire-alsa-plugin.sh" 2>/dev/null | tail -n 1)"
mkdir -p "$work/pw"
# The default chain plays at 96 kHz: the sink's clock runs at that rate.
bash "$session" start "$work/pw" 96000 $$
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
pw_env=(XDG_RUNTIME_DIR="$work/pw/run" ALSA_CONFIG_PATH="$work/asound.conf")
alsa=$(measure alsa "" "${pw_env[@]}")
sim=$(measure sim "" VLT_COREAUDIO_BACKEND=sim)
bash "$session" stop "$work/pw"
bash "$session" start "$work/pw" 44100 $$
alsa44=$(measure alsa44 "$work/native.xml" "${pw_env[@]}")
sim44=$(measure sim44 "$work/native.xml" VLT_COREAUDIO_BACKEND=sim)
echo "player CPU, share of one core, $seconds s of 44.1 kHz FLAC:"
echo "  default chain (to 96 kHz), ALSA default -> PipeWire null sink: $alsa %"
echo "  default chain (to 96 kHz), simulated device at real pace:       $sim %"
echo "  at 44.1 kHz,               ALSA default -> PipeWire null sink: $alsa44 %"
echo "  at 44.1 kHz,               simulated device at real pace:       $sim44 %"

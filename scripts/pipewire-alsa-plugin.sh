#!/usr/bin/env bash
# Prints the path of ALSA's "pipewire" PCM plugin, unpacked into a folder of
# the caller's (default: build/pipewire-alsa) from Debian's package without
# installing it: the package itself would make PipeWire the ALSA default of
# the whole machine. Tests load the plugin from their private configuration.
set -euo pipefail
dir="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/pipewire-alsa}"
plugin="$dir/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so"
mkdir -p "$dir"
# Tests that run side by side fetch it once.
exec 9>"$dir/.lock"
flock 9
if [ ! -f "$plugin" ]; then
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    # Downloads only; apt's sandbox user cannot write a root-owned temp folder.
    chmod 755 "$tmp"
    (cd "$tmp" && apt-get download -q pipewire-alsa >&2)
    dpkg-deb -x "$tmp"/pipewire-alsa_*.deb "$dir"
fi
[ -f "$plugin" ] || { echo "no pipewire PCM plugin in $dir" >&2; exit 1; }
echo "$plugin"

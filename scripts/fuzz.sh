#!/usr/bin/env bash
# Fuzzes one parser with libFuzzer for a bounded time (by hand, not in CI):
#   scripts/fuzz.sh id3|wave|flac|dsd [seconds, default 120]
# Seeds are made with sox, flac and ffmpeg on the first run; crashes land in
# build-fuzz/ as crash-<target>-*, to become regression fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/fuzz.sh id3|wave|flac|dsd [seconds]}"
seconds="${2:-120}"
case "$target" in id3|wave|flac|dsd) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac

[ -f build/build.ninja ] || cmake --preset default
cmake --build build -j4 --target vlt_dsp vlt_base
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVLT_GCC_BUILD="$PWD/build" >/dev/null
cmake --build build-fuzz -j4 --target "fuzz_$target"

corpus="build-fuzz/corpus-$target"
if [ ! -d "$corpus" ]; then
    mkdir -p "$corpus"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    head -c 4200 /dev/urandom > "$tmp/a.raw"
    case "$target" in
        wave)
            # The first byte of an input picks file (even) or stream (odd).
            sox -t raw -r 44100 -e signed -b 16 -c 2 "$tmp/a.raw" "$tmp/s16.wav"
            sox -t raw -r 48000 -e signed -b 24 -c 2 "$tmp/a.raw" "$tmp/s24.wav"
            sox -t raw -r 44100 -e signed -b 16 -c 1 "$tmp/a.raw" "$tmp/s16.aiff"
            ffmpeg -v error -f s16le -ar 8000 -ac 1 -i "$tmp/a.raw" -write_id3v2 1 \
                -metadata title=T -metadata artist=A "$tmp/id3.aiff"
            for f in "$tmp"/*.wav "$tmp"/*.aiff; do
                { printf '\0'; cat "$f"; } > "$corpus/$(basename "$f")"
                { printf '\1'; cat "$f"; } > "$corpus/stream-$(basename "$f")"
            done ;;
        flac)
            flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
                --sample-rate=44100 -T ARTIST=A -T TRACKNUMBER=1 -o "$tmp/a.flac" "$tmp/a.raw"
            flac -s --ogg --force-raw-format --endian=little --sign=signed --channels=1 --bps=24 \
                --sample-rate=48000 -o "$tmp/a.oga" "$tmp/a.raw"
            { printf '\0'; cat "$tmp/a.flac"; } > "$corpus/a.flac"
            { printf '\1'; cat "$tmp/a.oga"; } > "$corpus/a.oga" ;;
        dsd)
            # No tool writes DSF or DSDIFF: small files are built here. The
            # first byte picks DSF (bit 1 clear) or DSDIFF, file or stream (bit 0).
            python3 - "$tmp/a.raw" "$corpus" <<'PY'
import struct, sys
sound = open(sys.argv[1], 'rb').read()[:4096]
tag = b'ID3\x03\x00\x00\x00\x00\x00\x0f' + b'TIT2\x00\x00\x00\x05\x00\x00\x00Tune'
def dsf(ch, ctype):
    data = sound[:1024 * ch]
    fmt = b'fmt ' + struct.pack('<QIIIIIIQII', 52, 1, 0, ctype, ch, 2822400, 1, len(data) * 8 // ch, 512, 0)
    size = 92 + len(data) + len(tag)
    return b'DSD ' + struct.pack('<QQQ', 28, size, 92 + len(data)) + fmt + b'data' + struct.pack('<Q', 12 + len(data)) + data + tag
def chunk(cid, body):
    return cid + struct.pack('>Q', len(body)) + body + (b'\0' if len(body) % 2 else b'')
def dff(ids):
    prop = b'SND ' + chunk(b'FS  ', struct.pack('>I', 2822400)) + chunk(b'CHNL', struct.pack('>H', len(ids)) + b''.join(ids)) \
        + chunk(b'CMPR', b'DSD \x0enot compressed') + chunk(b'ABSS', bytes(8)) + chunk(b'LSCO', bytes(2))
    body = b'DSD ' + chunk(b'FVER', struct.pack('>I', 0x01050000)) + chunk(b'PROP', prop) + chunk(b'DSD ', sound[:len(ids) * 700]) + chunk(b'ID3 ', tag)
    return chunk(b'FRM8', body)
files = {'stereo.dsf': dsf(2, 2), 'five.dsf': dsf(5, 6), 'stereo.dff': dff([b'SLFT', b'SRGT']),
         'six.dff': dff([b'MLFT', b'MRGT', b'C   ', b'LFE ', b'LS  ', b'RS  '])}
for name, data in files.items():
    kind = 2 if name.endswith('.dff') else 0
    open(f'{sys.argv[2]}/{name}', 'wb').write(bytes([kind]) + data)
    open(f'{sys.argv[2]}/stream-{name}', 'wb').write(bytes([kind | 1]) + data)
PY
            ;;
        id3)
            ffmpeg -v error -f s16le -ar 8000 -ac 1 -i "$tmp/a.raw" -write_id3v2 1 \
                -metadata title=Title -metadata artist=A -metadata album=B -metadata track=3/9 "$tmp/t.aiff"
            python3 - "$tmp/t.aiff" "$corpus/tag" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.index(b'ID3 ')
size = int.from_bytes(data[at + 4:at + 8], 'big')
open(sys.argv[2], 'wb').write(data[at + 8:at + 8 + size])
PY
            ;;
    esac
fi

exec "build-fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/crash-$target-" "$corpus"

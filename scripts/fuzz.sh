#!/usr/bin/env bash
# libFuzzer harnesses of the parsers of outside input (tests/fuzz/), built by
# the "fuzz" preset (clang, ASan+UBSan) from the library's own source lists.
#   scripts/fuzz.sh <target> [seconds, default 120] [libFuzzer options]
#                                                     fuzz one parser
#   scripts/fuzz.sh smoke [seconds, default 5]        every harness over its
#                                                     seeds for a few seconds
#   scripts/fuzz.sh long <target> [seconds, default 600] [workers, default 3]
#                    [libFuzzer options]              a long run at nice 10 on
#                                                     that many processes
#                                                     sharing one corpus; logs
#                                                     in build-fuzz/long-<target>/,
#                                                     the executions of all of
#                                                     them summed at the end
#   scripts/fuzz.sh list                              the targets
# Seeds are made on the first run (sox, flac, ffmpeg, python3); crashes land
# in build-fuzz/ as crash-<target>-*, to become regression tests. Harnesses
# run in a network namespace of their own where one can be made: whatever
# host a fuzzed input names, nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
targets="id3 wave flac dsd playlist http control_server control_client config asio_plist net design_cache"
# Harnesses that open connections: without a namespace they run over their
# seeds only, never on mutated input.
network_targets="playlist http control_server control_client net"
mode="${1:?usage: scripts/fuzz.sh <target>|smoke|long <target>|list [seconds]}"
workers=1
if [ "$mode" = long ]; then
    mode="${2:?usage: scripts/fuzz.sh long <target> [seconds] [workers]}"
    long_seconds="${3:-600}"
    workers="${4:-3}"
    set -- "$mode" "$long_seconds" "${@:5}"
    long=1
    renice -n 10 $$ >/dev/null
else
    long=""
fi

# Longest input per harness: what the format needs to reach every branch
# (a DSD or WAVE file with a tag, a design file with the longest key and
# 4096 coefficients, request documents), no more: longer inputs only slow
# every execution.
max_len() {
    case "$1" in
        id3|wave|flac|dsd) echo 65536 ;;
        design_cache) echo 40000 ;;
        config|asio_plist|http) echo 16384 ;;
        *) echo 8192 ;;
    esac
}

# A small quarantine keeps the freed memory hot (a page fault costs more here
# than most inputs), short allocation stacks and no fill of new blocks halve
# the price of every allocation; a caller's own ASAN_OPTIONS come last and win.
export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=8:max_malloc_fill_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

if [ "$mode" = list ]; then
    echo "$targets"
    exit 0
fi
if [ "$mode" = smoke ]; then
    seconds="${2:-5}"
    run_targets="$targets"
else
    seconds="${2:-120}"
    case " $targets " in *" $mode "*) ;; *) echo "unknown target $mode (targets: $targets)" >&2; exit 2 ;; esac
    run_targets="$mode"
fi

build() {
    # VLT_OPTIMIZE=-O1 builds a third faster (CI's smoke run, which runs each
    # harness for a set time).
    [ -f build-fuzz/build.ninja ] || cmake --preset fuzz ${VLT_OPTIMIZE:+-DVLT_OPTIMIZE="$VLT_OPTIMIZE"} >/dev/null
    if [ "$mode" = smoke ]; then
        cmake --build --preset fuzz -j "${VLT_FUZZ_JOBS:-$(nproc)}"
    else
        cmake --build build-fuzz -j "${VLT_FUZZ_JOBS:-4}" --target "fuzz_$mode"
    fi
}

make_seeds() {
    local target="$1" corpus="build-fuzz/corpus-$1" tmp
    [ -d "$corpus" ] && return 0
    mkdir -p "$corpus"
    tmp="$(mktemp -d)"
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
            done
            # Headers beyond what the player plays: 65535 channels, and a
            # tag chunk too large to keep in front of the samples.
            python3 - "$tmp/s24.wav" "$corpus" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
fmt = data.index(b'fmt ') + 8
wide = bytearray(data)
wide[fmt + 2:fmt + 4] = (65535).to_bytes(2, 'little')
open(f'{sys.argv[2]}/wide.wav', 'wb').write(b'\0' + wide)
at = data.index(b'data')
tag = b'ID3 ' + (80 << 20).to_bytes(4, 'little') + b'ID3\x03\x00\x00\x00\x00\x00\x00'
open(f'{sys.argv[2]}/stream-huge-tag.wav', 'wb').write(b'\1' + data[:at] + tag + data[at:])
PY
            ;;
        flac)
            flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
                --sample-rate=44100 -T ARTIST=A -T TRACKNUMBER=1 -o "$tmp/a.flac" "$tmp/a.raw"
            flac -s --ogg --force-raw-format --endian=little --sign=signed --channels=1 --bps=24 \
                --sample-rate=48000 -o "$tmp/a.oga" "$tmp/a.raw"
            { printf '\0'; cat "$tmp/a.flac"; } > "$corpus/a.flac"
            { printf '\1'; cat "$tmp/a.oga"; } > "$corpus/a.oga"
            # A picture block whose data length runs past the block: passed
            # over, the music plays.
            head -c 100 /dev/urandom > "$tmp/pic"
            metaflac --import-picture-from="3|image/png||1x1x24/0|$tmp/pic" "$tmp/a.flac"
            python3 - "$tmp/a.flac" "$corpus/bad-picture.flac" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = 4
while True:
    kind, length, body = data[at] & 0x7F, int.from_bytes(data[at + 1:at + 4], 'big'), at + 4
    if kind == 6:
        desc = body + 8 + int.from_bytes(data[body + 4:body + 8], 'big')
        size = desc + 4 + int.from_bytes(data[desc:desc + 4], 'big') + 16
        data[size:size + 4] = (0xFFFFFFF0).to_bytes(4, 'big')
    if data[at] & 0x80:
        break
    at = body + length
open(sys.argv[2], 'wb').write(b'\0' + data)
PY
            ;;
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
         'six.dff': dff([b'MLFT', b'MRGT', b'C   ', b'LFE ', b'LS  ', b'RS  ']),
         # Counts at the edge of what the player plays, and past it.
         'wide.dff': dff([b'C   '] * 32), 'wider.dff': dff([b'C   '] * 33)}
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
        playlist)
            printf '\0#EXTM3U\n#EXTINF:10,A - B\n/music/a.flac\nsub/b.wav\nhttp://127.0.0.1:9/s.m3u\n' > "$corpus/a.m3u"
            printf '\0\xef\xbb\xbf#EXTM3U\r\nM\xc3\xbcsik/\xc3\xa4.flac\r\n../up.pls\r\n' > "$corpus/a.m3u8"
            printf '\1[playlist]\nNumberOfEntries=3\nFile1=/a.flac\nTitle1=A\nLength1=10\nFile2=http://127.0.0.1:9/x\nFile3=b.dsf\nVersion=2\n' > "$corpus/a.pls" ;;
        http)
            # Parts split by "\n---\n" answer one connection each (HEAD, then GET).
            ok='HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: 10\r\nAccept-Ranges: bytes\r\n\r\n0123456789'
            printf '\0%b\n---\n%b' "$ok" "$ok" > "$corpus/ok"
            printf '\0HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n\n---\n%b\n---\n%b' "$ok" "$ok" > "$corpus/redirect"
            printf '\0HTTP/1.0 405 Method Not Allowed\r\n\r\n\n---\nHTTP/1.0 200 OK\r\nicy-name: x\r\n\r\nabc' > "$corpus/head405"
            raw='HTTP/1.1 200 OK\r\nX-Vorlenta-Raw-Format: int24le\r\nX-Vorlenta-Raw-SampleRate: 96000\r\nX-Vorlenta-Raw-Channels: 2\r\n\r\n'
            printf '\1%b\n---\n%b012345678901' "$raw" "$raw" > "$corpus/raw"
            raw='HTTP/1.1 200 OK\r\nX-Vorlenta-Raw-Format: dsd1msb\r\nX-Vorlenta-Raw-SampleRate: 2822400\r\nX-Vorlenta-Raw-Channels: 6\r\n\r\n'
            printf '\1%b\n---\n%b0123456789ab' "$raw" "$raw" > "$corpus/raw-dsd" ;;
        control_server)
            x='<?xml version="1.0" encoding="UTF-8"?>'
            printf '%s<PlaylistAdd uri="/a b/c.flac" queued="1"/>%s<Play/>' "$x" "$x" > "$corpus/add"
            printf '%s<Volume value="-20.5"/>%s<Seek position="30"/>%s<Status subscribe="1"/>' "$x" "$x" "$x" > "$corpus/volume"
            printf '%s<PlaylistGet/>%s<GetModes/>%s<GetFilters/>%s<GetShapers/>%s<GetRates/>%s<VolumeRange/>%s<State/>' \
                "$x" "$x" "$x" "$x" "$x" "$x" "$x" > "$corpus/lists"
            printf '%s<SetInvert value="1"/>%s<SetRepeat value="2"/>%s<SelectTrack index="3"/>%s<PlaylistRemove index="1"/>%s<Bogus/>' \
                "$x" "$x" "$x" "$x" "$x" > "$corpus/set" ;;
        control_client)
            x='<?xml version="1.0" encoding="UTF-8"?>'
            printf '%s<State state="1" mode="0" filter="6" shaper="5" rate="0" volume="-3" active_mode="0" active_rate="44100"/>' "$x" > "$corpus/state"
            printf '%s<PlaylistGet><PlaylistItem index="1" uri="/a.flac" artist="A" performer="P" album="B" song="S" length="12.5" picture="cGlj"/></PlaylistGet>' "$x" > "$corpus/playlist"
            printf '%s<GetModes><ModesItem index="0" name="PCM" value="0"/></GetModes>%s<GetRates><RatesItem index="0" rate="44100"/></GetRates>' "$x" "$x" > "$corpus/lists"
            printf '%s<Play result="Error">No engine</Play>%s<VolumeRange min="-90" max="0" enabled="1"/>%s<Status state="2" track="3" min="1" sec="5" clips="0"/>' "$x" "$x" "$x" > "$corpus/error" ;;
        config)
            cat > "$corpus/config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<vorlenta version="3">
  <engine type="coreaudio" cuda="0" rate="0" filter="6" dither="5" modulator="6" convolution="0">
    <speakers enabled="0"><speaker channel="0" delay="0.5" gain="-1.5"/></speakers>
    <net port="43210" mcast_group="127.0.0.1"/>
  </engine>
  <interface volume="-20" last_dir="/home/u/M&amp;usic" />
  <log enabled="1"/>
  <!-- a comment -->
</vorlenta>
XML
            ;;
        asio_plist)
            cat > "$corpus/fake.plist" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Name</key><string>FakeAsio.so</string>
  <key>Number</key><integer>0</integer>
  <key>DisplayName</key><string>Fake &amp; Device</string>
  <key>Company</key><string>Nobody</string>
  <key>InstallationFolder</key><string>/opt/asio</string>
  <key>Architectures</key><array><string>x86_64</string><string>i386</string></array>
  <key>Extra</key><dict><key>r</key><real>1.5</real><key>b</key><true/><key>d</key><data>AAEC</data><key>t</key><date>2020-01-01T00:00:00Z</date></dict>
</dict></plist>
XML
            ;;
        net|design_cache)
            python3 - "$target" "$corpus" <<'PY'
import struct, sys
target, corpus = sys.argv[1], sys.argv[2]
if target == 'net':
    # Discovery reply, then the control connection: the 16-byte challenge
    # (last byte the sum of the others) and one reply line.
    challenge = bytes(range(1, 16))
    challenge += bytes([sum(challenge) & 0xFF])
    disco = b'<?xml version="1.0"?><discover result="OK" name="ep" version="1.2"/>'
    devices = b'<?xml version="1.0"?><operation result="1"><device id="1" description="Out A"/><device id="2" description="Out B"/></operation>\n'
    named = b'<?xml version="1.0"?><operation result="1"/>\n'
    failed = b'<?xml version="1.0"?><operation result="0" error="busy"/>\n'
    open(f'{corpus}/disco', 'wb').write(b'\0' + disco + b'\n---\n' + challenge + devices)
    open(f'{corpus}/disco-nok', 'wb').write(b'\0' + disco + b'\n---\n' + challenge + failed)
    open(f'{corpus}/setname', 'wb').write(b'\1\n---\n' + challenge + named)
else:
    def checksum(values):
        h = 14695981039346656037 ^ len(values)
        for v in values:
            w = struct.unpack('<Q', struct.pack('<d', v))[0]
            h = ((h ^ w) * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
            h ^= h >> 29
        return h
    for name, key, values in (('small', b'poly 44100 88200', [0.5, -0.25, 0.125, 1e-300]),
                              ('longer', b'minphase 48000 192000 v2', [i / 64.0 for i in range(64)])):
        data = b''.join(struct.pack('<d', v) for v in values)
        head = b'VLTDSGN\n' + struct.pack('<IIQQ', 1, len(key), len(values), checksum(values))
        open(f'{corpus}/{name}', 'wb').write(head + key + data)
PY
            ;;
    esac
    rm -rf "$tmp"
}

# Runs a command in a network namespace with loopback only, when possible.
isolated() {
    if unshare --net true 2>/dev/null; then
        unshare --net sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' isolated "$@"
    else
        return 99
    fi
}

fuzz() {
    local target="$1" seconds="$2"
    shift 2
    local args=(-max_total_time="$seconds" -max_len="$(max_len "$target")" -rss_limit_mb=2048 -timeout=60
        -artifact_prefix="$root/build-fuzz/crash-$target-")
    if [ -n "$long" ]; then
        # One process a worker for the whole run: libFuzzer's fork mode
        # restarts its workers every few seconds, and a harness's start
        # (sanitizer, Qt, corpus) would eat a third of the time.
        args+=(-jobs="$workers" -workers="$workers" -print_final_stats=1)
    fi
    args+=("$@" "$root/build-fuzz/corpus-$target")
    local binary="$root/build-fuzz/tests/fuzz/fuzz_$target"
    isolated "$binary" "${args[@]}" && return 0
    local rc=$?
    [ $rc -eq 99 ] || return $rc
    case " $network_targets " in
        *" $target "*)
            echo "fuzz.sh: no network namespace here: $target runs over its seeds only" >&2
            "$binary" -runs=0 -timeout=60 "$root/build-fuzz/corpus-$target" ;;
        *) "$binary" "${args[@]}" ;;
    esac
}

build
for target in $run_targets; do
    make_seeds "$target"
done
if [ -n "$long" ]; then
    # Each worker writes fuzz-<n>.log into the current folder.
    logs="build-fuzz/long-$mode"
    rm -rf "$logs" && mkdir -p "$logs"
    echo "== fuzz long: $mode, ${seconds}s on $workers processes (logs: $logs/)"
    start=$(date +%s)
    rc=0
    (cd "$logs" && fuzz "$mode" "$seconds" "${@:3}") >"$logs/main.log" 2>&1 || rc=$?
    for log in "$logs"/fuzz-*.log; do
        [ -f "$log" ] || continue
        echo "$(basename "$log"): $(grep -E '^#[0-9]+' "$log" | tail -1)"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|ALARM|==[0-9]+== ERROR)' "$log" || true
    done
    total=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
    echo "fuzz long: $mode: $total executions in $(( $(date +%s) - start ))s on $workers processes"
    ls build-fuzz/crash-"$mode"-* 2>/dev/null || true
    exit $rc
fi
if [ "$mode" != smoke ]; then
    fuzz "$mode" "$seconds" "${@:3}"
    exit
fi
failed=""
for target in $run_targets; do
    echo "== fuzz smoke: $target (${seconds}s)"
    fuzz "$target" "$seconds" -print_final_stats=1 2>"build-fuzz/smoke-$target.log" || failed="$failed $target"
    grep -E "^stat::number_of_executed_units|^Done|ERROR" "build-fuzz/smoke-$target.log" || true
done
if [ -n "$failed" ]; then
    echo "fuzz smoke failed:$failed (logs: build-fuzz/smoke-<target>.log)" >&2
    exit 1
fi
echo "fuzz smoke: all $(echo $run_targets | wc -w) harnesses ran clean"

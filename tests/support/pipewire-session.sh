#!/usr/bin/env bash
# A PipeWire daemon of a test's own, with a null sink to play into:
#   pipewire-session.sh start DIR RATE [OWNER]
#                                        its XDG_RUNTIME_DIR is DIR/run; the
#                                        clock is forced to RATE; the daemons
#                                        end by themselves when process OWNER
#                                        does (a test that died never stopped)
#   pipewire-session.sh record DIR FILE  records the sink's monitor (s16,
#                                        stereo, at RATE) into FILE until stop
#   pipewire-session.sh stop DIR         ends recorder, WirePlumber, PipeWire
#                                        and the D-Bus session, in that order
# "start" fails with the reason on stderr when PipeWire cannot run here.
set -uo pipefail
cmd="$1"
dir="$2"
export XDG_RUNTIME_DIR="$dir/run"
sink=vlt-test-sink

# Ahead of other work on a busy machine where that is allowed (as root): a
# sound server starved of the processor drops cycles of its own.
prio=""
nice -n -10 true 2>/dev/null && prio="nice -n -10"

stop_pid() {
    local f="$dir/$1.pid"
    [ -f "$f" ] || return 0
    local pid
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    rm -f "$f"
}

case "$cmd" in
start)
    rate="$3"
    owner="${4:-}"
    for tool in pipewire wireplumber dbus-run-session pw-cli pw-metadata pw-record; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
    done
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    echo "$rate" >"$dir/rate"
    # The session lives as long as its shell, which waits for both daemons.
    setsid dbus-run-session -- bash -c \
        "$prio pipewire >'$dir/pipewire.log' 2>&1 & pw=\$!; echo \$pw >'$dir/pipewire.pid'
         for _ in \$(seq 50); do [ -S '$XDG_RUNTIME_DIR/pipewire-0' ] && break; sleep 0.1; done
         $prio wireplumber >'$dir/wireplumber.log' 2>&1 & wp=\$!; echo \$wp >'$dir/wireplumber.pid'
         if [ -n '$owner' ]; then
             (while kill -0 '$owner' 2>/dev/null; do sleep 1; done; kill \$wp; sleep 0.5; kill \$pw) &
             echo \$! >'$dir/watchdog.pid'
         fi
         wait \$pw \$wp" >"$dir/session.log" 2>&1 </dev/null &
    echo $! >"$dir/session.pid"
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ -f "$dir/wireplumber.pid" ] && break
        sleep 0.1
    done
    if [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; then
        echo "PipeWire did not start: $(tail -n 3 "$dir/pipewire.log" 2>/dev/null)" >&2
        exit 1
    fi
    timeout 10 pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=$sink \
        media.class=Audio/Sink object.linger=true audio.position=[FL FR] audio.rate=$rate }" >/dev/null ||
        { echo "PipeWire made no null sink" >&2; exit 1; }
    timeout 10 pw-metadata -n settings 0 clock.force-rate "$rate" >/dev/null
    # Long cycles: a daemon without real-time priority on a busy machine
    # still meets them.
    timeout 10 pw-metadata -n settings 0 clock.force-quantum 8192 >/dev/null
    # WirePlumber links streams to the sink once it knows it.
    for _ in $(seq 50); do
        timeout 5 pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$sink\"" && break
        sleep 0.1
    done
    ;;
record)
    # At the sink's own rate: a recording at another would be resampled.
    $prio pw-record -P '{ stream.capture.sink=true }' --target "$sink" --format s16 --channels 2 \
        --rate "$(cat "$dir/rate")" "$3" \
        >"$dir/record.log" 2>&1 </dev/null &
    echo $! >"$dir/record.pid"
    # Recording once the stream is linked.
    for _ in $(seq 50); do
        timeout 5 pw-cli ls Node 2>/dev/null | grep -q 'application.name = "pw-record"' && break
        sleep 0.1
    done
    sleep 0.3
    ;;
stop)
    stop_pid record
    stop_pid wireplumber
    stop_pid pipewire
    stop_pid watchdog
    stop_pid session
    ;;
esac

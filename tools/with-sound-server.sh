#!/usr/bin/env bash
# Runs a command beside a sound server of its own, headless, as root or as a
# normal user, with one null sink at 44.1 kHz, 16-bit, stereo as its default
# sink: a user-level PulseAudio, or with --pipewire PipeWire (the default of
# Debian 12's desktops: the PipeWire daemon, WirePlumber and pipewire-pulse).
# ALSA's default PCM goes to the server through ALSA's pulse plugin (Debian's
# pipewire-alsa, PipeWire's own plugin, cannot be installed beside
# pulseaudio). The servers are stopped and their folder removed when the
# command ends; the command's exit status is the script's.
#
#   tools/with-sound-server.sh [--pipewire] COMMAND [ARGS...]
#
# The command sees:
#   PULSE_SERVER, PULSE_COOKIE   the server (for pactl, parec and ALSA's pulse plugin)
#   ALSA_CONFIG_PATH             ALSA's own configuration, then a default PCM and
#                                control on that server
#   BRELVO_SOUND_SINK            the null sink's name; it records as NAME.monitor
#   BRELVO_SOUND_SERVER          pulseaudio or pipewire
#
# PulseAudio's null sink is loaded with norewinds=1: a sink that rewinds drops
# the first frames of every new stream, which would make a byte-for-byte
# comparison of what was played fail for reasons of the server alone. Its
# guard against a busy CPU, which ends it, is off: a loaded test machine is no
# fault of the server's. PipeWire's graph runs at 44.1 kHz, so that nothing is
# resampled, on its dummy driver's clock; WirePlumber, which links the streams,
# needs a D-Bus session bus, so a private one runs in the folder as well. A
# server that ends before the command does shows the end of its log.
set -euo pipefail

server=pulseaudio
if [ "${1:-}" = --pipewire ]; then
    server=pipewire
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: tools/with-sound-server.sh [--pipewire] COMMAND [ARGS...]" >&2
    exit 2
fi
need() { # need PROGRAM PACKAGE
    if ! command -v "$1" >/dev/null; then
        echo "with-sound-server: $1 is missing (package $2)" >&2
        exit 1
    fi
}
need pactl pulseaudio-utils
need parec pulseaudio-utils
if [ "$server" = pipewire ]; then
    need pipewire pipewire-bin
    need wireplumber wireplumber
    need dbus-daemon dbus-daemon
    if ! ls /usr/lib/*/pipewire-0.3/libpipewire-module-protocol-pulse.so >/dev/null 2>&1; then
        echo "with-sound-server: PipeWire's pulse server is missing (package pipewire-pulse)" >&2
        exit 1
    fi
else
    need pulseaudio pulseaudio
fi
alsa_conf=/usr/share/alsa/alsa.conf
if [ ! -r "$alsa_conf" ]; then
    echo "with-sound-server: $alsa_conf is missing (package libasound2-data)" >&2
    exit 1
fi
if ! ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1; then
    echo "with-sound-server: ALSA's pulse plugin is missing (package libasound2-plugins)" >&2
    exit 1
fi

# A socket's path may not pass 107 bytes; a long TMPDIR falls back to /tmp.
base=${TMPDIR:-/tmp}
[ ${#base} -le 60 ] || base=/tmp
dir=$(mktemp -d "$base/brelvo-sound.XXXXXX")
# The servers' ids in the order they started; they stop in the other order.
pids=()
# shellcheck disable=SC2317 # run by the EXIT trap
stop_servers() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        # A server that ended before the command did explains the command's failures.
        if ! kill -0 "$pid" 2>/dev/null && [ -r "$dir/server-$i.log" ]; then
            echo "with-sound-server: a sound server ended early; the end of its log:" >&2
            tail -n 30 "$dir/server-$i.log" >&2 || true
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sink=brelvo_null
socket=$dir/run/native
mkdir -p "$dir/home/.config/pulse" "$dir/run/pulse" "$dir/state"
chmod 700 "$dir/run"
echo "autospawn = no" >"$dir/client.conf"

# Starts a server in the background with its output in its log. Every server
# keeps its state, cookie and runtime files in the folder, never in the
# user's own home.
start() {
    (
        export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config
        export XDG_STATE_HOME=$dir/state PIPEWIRE_RUNTIME_DIR=$dir/run
        export PULSE_RUNTIME_PATH=$dir/run/pulse PULSE_STATE_PATH=$dir/state
        exec "$@"
    ) </dev/null >"$dir/server-${#pids[@]}.log" 2>&1 &
    pids+=($!)
}

start_pulseaudio() {
    # No start-up script (-n): only what is named here.
    start pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --no-cpu-limit \
        --log-target=stderr \
        -L "module-null-sink sink_name=$sink rate=44100 format=s16le channels=2 norewinds=1" \
        -L "module-native-protocol-unix socket=$socket auth-anonymous=1"
}

start_pipewire() {
    # Only the modules a headless graph needs: no real-time kit, no portal,
    # no D-Bus of PipeWire's own; a short quantum, as a sound card's graph runs.
    cat >"$dir/pipewire.conf" <<EOF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum = 512
    default.clock.min-quantum = 512
    default.clock.max-quantum = 2048
    support.dbus = false
    mem.allow-mlock = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
      args = { nice.level = -11 rt.prio = 88 rtportal.enabled = false rtkit.enabled = false }
      flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-access }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
]
EOF
    cat >"$dir/pipewire-pulse.conf" <<EOF
context.properties = {
    support.dbus = false
    mem.allow-mlock = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt
      args = { nice.level = -11 rt.prio = 88 rtportal.enabled = false rtkit.enabled = false }
      flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse
      args = { server.address = [ "unix:$socket" ] pulse.min.quantum = 512/44100 } }
]
EOF
    start dbus-daemon --session --nofork --address="unix:path=$dir/run/bus"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/run/bus
    start pipewire -c "$dir/pipewire.conf"
    for _ in $(seq 100); do
        [ -S "$dir/run/pipewire-0" ] && break
        sleep 0.05
    done
    start wireplumber
    start pipewire -c "$dir/pipewire-pulse.conf"
}

all_running() {
    local pid
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || return 1
    done
}

if [ "$server" = pipewire ]; then
    start_pipewire
else
    start_pulseaudio
fi

export PULSE_SERVER=unix:$socket
export PULSE_COOKIE=$dir/home/.config/pulse/cookie
export PULSE_CLIENTCONFIG=$dir/client.conf
if [ "$server" = pipewire ]; then
    # pipewire-pulse makes its null sinks as PulseAudio does, at the request
    # of a client; norewinds means nothing to it.
    ready=0
    for _ in $(seq 100); do
        all_running || break
        if pactl load-module module-null-sink sink_name=$sink rate=44100 format=s16le \
            channels=2 >/dev/null 2>&1; then
            ready=1
            break
        fi
        sleep 0.1
    done
    [ "$ready" -eq 1 ] || sink=
fi
ready=0
for _ in $(seq 100); do
    all_running || break
    if [ -n "$sink" ] &&
        pactl list short sinks 2>/dev/null | grep -q "^[0-9]*[[:space:]]${sink}[[:space:]]"; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "with-sound-server: the sound server did not start; its logs:" >&2
    cat "$dir"/server-*.log >&2 || true
    exit 1
fi
# PipeWire's pulse server refuses the default ("Not supported") until the
# session manager has taken up its metadata, a moment after the sink exists.
for _ in $(seq 100); do
    pactl set-default-sink "$sink" >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink "$sink" >/dev/null

cat >"$dir/asound.conf" <<EOF
pcm.!default { type pulse server "$PULSE_SERVER" }
ctl.!default { type pulse server "$PULSE_SERVER" }
EOF
export ALSA_CONFIG_PATH=$alsa_conf:$dir/asound.conf
export BRELVO_SOUND_SINK=$sink BRELVO_SOUND_SERVER=$server

status=0
"$@" || status=$?
exit "$status"

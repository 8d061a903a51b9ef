#!/usr/bin/env bash
# Runs a command beside a sound server of its own, headless, as root or as a
# normal user: a user-level PulseAudio with one null sink at 44.1 kHz, 16-bit,
# stereo as its default sink, and ALSA's default PCM pointed at it. The server
# is stopped and its folder removed when the command ends; the command's exit
# status is the script's.
#
#   tools/with-sound-server.sh COMMAND [ARGS...]
#
# The command sees:
#   PULSE_SERVER, PULSE_COOKIE   the server (for pactl, parec and ALSA's pulse plugin)
#   ALSA_CONFIG_PATH             ALSA's own configuration, then a default PCM and
#                                control on that server
#   BRELVO_SOUND_SINK            the null sink's name; it records as NAME.monitor
#
# The null sink is loaded with norewinds=1: a sink that rewinds drops the first
# frames of every new stream, which would make a byte-for-byte comparison of
# what was played fail for reasons of the server alone. The server's guard
# against a busy CPU, which ends it, is off: a loaded test machine is no fault
# of the server's. A server that ends before the command does shows the end of
# its log.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: tools/with-sound-server.sh COMMAND [ARGS...]" >&2
    exit 2
fi
for program in pulseaudio pactl parec; do
    if ! command -v "$program" >/dev/null; then
        echo "with-sound-server: $program is missing (packages pulseaudio, pulseaudio-utils)" >&2
        exit 1
    fi
done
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
server_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
stop_server() {
    if [ -n "$server_pid" ]; then
        # A server that ended before the command did explains the command's failures.
        if ! kill -0 "$server_pid" 2>/dev/null && [ -r "$dir/server.log" ]; then
            echo "with-sound-server: the sound server ended early; the end of its log:" >&2
            tail -n 30 "$dir/server.log" >&2 || true
        fi
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sink=brelvo_null
socket=$dir/run/native
mkdir -p "$dir/home/.config/pulse" "$dir/run/pulse" "$dir/state"
chmod 700 "$dir/run"
echo "autospawn = no" >"$dir/client.conf"

# The server keeps its state, cookie and runtime files in the folder, never
# in the user's own home. It runs no start-up script (-n): only what is named here.
HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config \
    PULSE_RUNTIME_PATH=$dir/run/pulse PULSE_STATE_PATH=$dir/state \
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --no-cpu-limit \
    --log-target="file:$dir/server.log" \
    -L "module-null-sink sink_name=$sink rate=44100 format=s16le channels=2 norewinds=1" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    </dev/null >/dev/null 2>&1 &
server_pid=$!

export PULSE_SERVER=unix:$socket
export PULSE_COOKIE=$dir/home/.config/pulse/cookie
export PULSE_CLIENTCONFIG=$dir/client.conf
ready=0
for _ in $(seq 100); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        break
    fi
    if pactl list short sinks 2>/dev/null | grep -q "^[0-9]*[[:space:]]${sink}[[:space:]]"; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "with-sound-server: the sound server did not start; its log:" >&2
    cat "$dir/server.log" >&2 || true
    exit 1
fi
pactl set-default-sink "$sink" >/dev/null

cat >"$dir/asound.conf" <<EOF
pcm.!default { type pulse server "$PULSE_SERVER" }
ctl.!default { type pulse server "$PULSE_SERVER" }
EOF
export ALSA_CONFIG_PATH=$alsa_conf:$dir/asound.conf
export BRELVO_SOUND_SINK=$sink

status=0
"$@" || status=$?
exit "$status"

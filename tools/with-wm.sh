#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb) with a window manager
# (openbox), as a desktop would show the program, and stops both afterwards.
#   tools/with-wm.sh COMMAND [ARGS...]      exit status: the command's
set -euo pipefail
work=$(mktemp -d)
xvfb=
wm=
# The exit status stays the command's: a server that is gone already, or that
# a signal ends before it has set up its handler, changes nothing.
stop() {
    if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap stop EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
# -noreset: by default the server resets when its last client leaves, and
# refuses clients meanwhile, so the window manager could meet a server that
# is resetting after the probe below.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ "$(wc -l <"$work/display")" -ge 1 ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
# Under load the first clients can be refused a moment after the number is written.
for _ in $(seq 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.05
done

# A home of its own, so that no user configuration of the window manager applies.
mkdir -p "$work/home"
HOME="$work/home" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || { cat "$work/wm.log" >&2; exit 1; }
    sleep 0.05
done

export QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit $status

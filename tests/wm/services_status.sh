#!/bin/sh
# Under tools/with-wm.sh and tools/with-accessibility.sh: ends the
# accessibility bus itself before exiting with $1, so that the launchers'
# cleanup meets a service that is gone already; their exit status must
# still be $1.
pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus | awk '/uint32/ {print $2}')
[ -n "$pid" ] || { echo "no accessibility bus" >&2; exit 99; }
kill "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
exit "$1"

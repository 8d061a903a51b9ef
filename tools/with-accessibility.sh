#!/usr/bin/env bash
# Runs a command on a D-Bus session bus of its own with the accessibility bus
# (at-spi2-core) on it, Qt's accessibility bridge switched on, and stops both
# afterwards; under tools/with-wm.sh for the X server it needs.
#   tools/with-accessibility.sh COMMAND [ARGS...]      exit status: the command's
set -euo pipefail
if [ "${1:-}" = --inside ]; then
    shift
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    launcher=$!
    # The exit status stays the command's, whatever the launcher's end.
    trap 'kill "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true' EXIT
    # The accessibility bus is up once the launcher answers with its address.
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
        sleep 0.05
    done
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    status=0
    "$@" || status=$?
    exit $status
fi
for program in dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
    command -v "$program" >/dev/null || {
        echo "with-accessibility: $program is missing (packages dbus, at-spi2-core)" >&2
        exit 1
    }
done
exec dbus-run-session -- "$0" --inside "$@"

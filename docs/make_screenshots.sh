#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the main window with a looping
# song playing, and the progress dialog during an archive scan.
#   docs/make_screenshots.sh [BUILD_DIR]     (default build/; needs xvfb, xdotool, imagemagick)
# The program runs in a sandbox home, /home/user in a mount namespace of its
# own, from the folder ~/Music/loops: the shots show that folder and nothing
# of the machine they were taken on.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
docs=$(realpath docs)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -I tests -I . docs/screenshot_fixtures.cpp tests/support/TestFiles.cpp \
    tests/support/OvkFiles.cpp -o "$work/fixtures"
"$work/fixtures" "$work"
# A copy of the program, so that its settings file lands in the sandbox.
mkdir -p "$work/bin"
cp "$build/BrelvoPlayer" "$work/bin/"

shoot() { # shoot WORK: runs inside the sandbox
    set -eu
    local work=$1
    export HOME=/home/user
    # The windows in Japanese, whatever the locale the script runs in.
    unset LC_ALL LC_MESSAGES
    export LANG=ja_JP.UTF-8
    mkdir -p "$HOME/Music/loops"
    cp "$work/click.wav" "$work/field.wav" "$work/sound.ovk" "$HOME/Music/loops/"
    # An ALSA default device that plays nowhere: no sound card needed.
    printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
    cd "$HOME/Music/loops"
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        set -eu
        work=$1
        # Without a window manager the window sits at its designed place (203, 179).
        "$work/bin/BrelvoPlayer" click.wav field.wav & pid=$!
        sleep 2
        xdotool mousemove $((203 + 520)) $((179 + 24 + 13 + 6)) click 1   # select field.wav only
        xdotool mousemove $((203 + 224 + 37)) $((179 + 304 + 12)) click 1 # play
        sleep 1
        import -window root "$work/main.png"
        kill -TERM $pid; wait $pid || true

        "$work/bin/BrelvoPlayer" sound.ovk & pid=$!
        sleep 2.5
        import -window root "$work/scan.png"
        kill -TERM $pid; wait $pid || true
    ' bash "$work"
}
export -f shoot
# A private /home over the real one, seen by the program only.
unshare --user --map-root-user --mount bash -c 'mount -t tmpfs tmpfs /home && shoot "$1"' \
    bash "$work"

convert "$work/main.png" -crop 808x705+203+179 +repage "$docs/main-window.png"
# The scan shot: the main window with the dialog above it, cropped to both.
convert "$work/scan.png" -trim +repage "$docs/scan-dialog.png"
echo "wrote docs/main-window.png docs/scan-dialog.png"

#!/usr/bin/env bash
# Writes the seeds of the coded-song targets into FOLDER/<target>/: short
# looping songs made by Debian's encoders, each after the target's option byte.
#   fuzz/make_coded_seeds.sh FOLDER
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 8000 -c 2 -b 16 "$work/s.wav" synth 0.3 sine 300 sine 500
sox -n -r 8000 -c 6 -b 16 "$work/m.wav" synth 0.2 sine 300
seed() { # seed TARGET NAME FILE
    mkdir -p "$root/$1"
    { printf '\000'; cat "$3"; } >"$root/$1/$2"
    { printf '\361'; cat "$3"; } >"$root/$1/$2-seek"
}
flac -s -f "$work/s.wav" -o "$work/a.flac"
metaflac --set-tag=LOOPSTART=100 --set-tag=LOOPLENGTH=1000 "$work/a.flac"
seed flac_fuzz tagged "$work/a.flac"
flac -s -f --keep-foreign-metadata "$work/s.wav" -o "$work/k.flac" 2>/dev/null
seed flac_fuzz foreign "$work/k.flac"
flac -s -f --ogg "$work/m.wav" -o "$work/m.oga"
seed oggflac_fuzz six "$work/m.oga"
oggenc -Q -c LOOPSTART=100 -c LOOPEND=1999 "$work/s.wav" -o "$work/a.ogg"
seed vorbis_fuzz tagged "$work/a.ogg"
oggenc -Q "$work/m.wav" -o "$work/m.ogg"
seed vorbis_fuzz six "$work/m.ogg"
opusenc --quiet --comment LOOP_START=480 --comment LOOP_END=4799 "$work/s.wav" "$work/a.opus"
seed opus_fuzz tagged "$work/a.opus"
opusenc --quiet "$work/m.wav" "$work/m.opus"
seed opus_fuzz six "$work/m.opus"
lame --quiet --tv TXXX=LOOPSTART=100 --tv TXXX=LOOPLENGTH=1000 "$work/s.wav" "$work/a.mp3"
seed mp3_fuzz tagged "$work/a.mp3"
# No Xing header (libmpg123 scans it), and a VBR one of another rate.
lame --quiet -t "$work/s.wav" "$work/t.mp3"
seed mp3_fuzz scanned "$work/t.mp3"
lame --quiet -V 5 -m m --resample 11.025 "$work/s.wav" "$work/v.mp3"
seed mp3_fuzz vbr "$work/v.mp3"

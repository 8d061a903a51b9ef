#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build side by side, each for SECONDS, and
# fails when any of them finds something.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# The corpus grows in BUILD_DIR/fuzz/corpus/<target>/ (starting from the
# seeds), findings land in BUILD_DIR/fuzz/findings/<target>/, and each
# target's output in BUILD_DIR/fuzz/logs/<target>.log.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
    targets=(wav_fuzz ovk_fuzz splitpath_fuzz ini_fuzz numbers_fuzz synth_module_fuzz synth_gme_fuzz
             flac_fuzz oggflac_fuzz vorbis_fuzz opus_fuzz mp3_fuzz looplist_fuzz)

fuzz="$build/fuzz"
# AddressSanitizer's quarantine (256 MB by default) would count against the
# RSS limit of targets that allocate a lot.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
# The codec libraries' own leaks, as for the tests.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp}
# The targets' output files, on a RAM file system.
export BRELVO_FUZZ_SHM
BRELVO_FUZZ_SHM=$(mktemp -d /dev/shm/brelvo-fuzz-run.XXXXXX)
trap 'rm -rf "$BRELVO_FUZZ_SHM"' EXIT
declare -A pids
for target in "${targets[@]}"; do
    mkdir -p "$fuzz/corpus/$target" "$fuzz/findings/$target" "$fuzz/logs"
    extra=()
    case $target in
    # Loading a looping song writes a trace line to stderr; keep the log to
    # libFuzzer's own lines and the sanitizers' reports.
    wav_fuzz) extra=(-close_fd_mask=2 -max_len=16384) ;;
    esac
    # A declared size that drives an allocation beyond what the input holds
    # shows up as a malloc or RSS limit failure.
    "$fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=256 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/findings/$target/" \
        "${extra[@]}" "$fuzz/corpus/$target" "$fuzz/seeds/$target" \
        >"$fuzz/logs/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$fuzz/logs/$target.log" | tail -1)
        echo "$target: ${runs:-?} runs, nothing found"
    else
        echo "$target: FINDING, see $fuzz/logs/$target.log and $fuzz/findings/$target/" >&2
        grep -m 5 -E 'ERROR|SUMMARY|check failed|Test unit written' "$fuzz/logs/$target.log" >&2
        failed=1
    fi
done
exit $failed

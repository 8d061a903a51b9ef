#!/usr/bin/env bash
# Set-up, build, run and test BrelvoPlayer on a Debian machine.
#   tools/dev.sh run     install what is missing, build, start BrelvoPlayer
#   tools/dev.sh test    install what is missing, build, run the whole test suite
#   tools/dev.sh build   install what is missing, build build/
#   tools/dev.sh check   build build/ and run the plain suite (no sanitizers, no fuzz), between commits
# JOBS=N caps the build and test jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# The sanitizer runtime of the installed clang is added by install_missing.
PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev qt6-base-dev libasound2-dev
          fonts-ipafont-gothic fonts-freefont-ttf clang xvfb xauth imagemagick xdotool
          pulseaudio pulseaudio-utils libasound2-plugins dpkg-dev file lintian appstream man-db
          openbox x11-utils libx11-dev libxcb1-dev libqt6svg6 dbus at-spi2-core python3-pyatspi
          libfftw3-dev libflac-dev libopusenc-dev libopus-dev libvorbis-dev libogg-dev
          libmp3lame-dev flac opus-tools vorbis-tools mpg123 lame
          libsdl2-mixer-dev libsndfile1-dev pipewire wireplumber pipewire-pulse dbus-daemon
          libopusfile-dev libmpg123-dev sox ffmpeg
          qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
          libopenmpt-dev libgme-dev zlib1g-dev openmpt123 libebur128-dev loudgain)

install_packages() { # install_packages PACKAGE... (only those not installed yet)
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

install_missing() {
    install_packages "${PACKAGES[@]}"
    # The fuzz targets link the sanitizer runtime of the clang that builds them,
    # which Debian packages per clang version (libclang-rt-N-dev).
    local clang_major
    clang_major=$(clang -dumpversion | cut -d. -f1)
    install_packages "libclang-rt-$clang_major-dev"
}

jobs=${JOBS:-$(nproc)}

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    # A folder configured earlier keeps its generator; CMake refuses to switch it.
    local generator=(-G Ninja)
    [ -f "$dir/CMakeCache.txt" ] && generator=()
    cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_tests() { # run_tests DIR [ctest options...]; beside a sound server of their own
    local dir=$1
    shift
    tools/with-sound-server.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

case "${1:-}" in
run)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec build/BrelvoPlayer
    ;;
build)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
check)
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVO_WERROR=ON
    run_tests build
    ;;
test)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVO_WERROR=ON
    run_tests build
    echo "== again with AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DBRELVO_SANITIZE=address,undefined -DBRELVO_BENCH=OFF \
        -DBRELVO_WERROR=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    echo "== the job and thread tests again with ThreadSanitizer"
    build build-tsan -DCMAKE_BUILD_TYPE=Debug -DBRELVO_SANITIZE=thread -DBRELVO_BENCH=OFF \
        -DBRELVO_WERROR=ON
    TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan -R 'jobs|tthread|loopsearch|encode'
    echo "== fuzz targets, 30 s each, side by side"
    build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DBRELVO_FUZZ=ON \
        -DBRELVO_GUI=OFF -DBRELVO_TESTS=OFF -DBRELVO_BENCH=OFF -DBRELVO_WERROR=ON
    fuzz/run.sh build-fuzz 30
    ;;
*)
    echo "usage: tools/dev.sh run|test|build|check" >&2
    exit 2
    ;;
esac

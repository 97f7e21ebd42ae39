#!/usr/bin/env bash
# Installs what is missing on Debian 12, for one of two uses:
#   scripts/install-deps.sh run    building and starting the updater (scripts/run-updater.sh)
#   scripts/install-deps.sh test   everything: the tests, the Windows build under Wine, the
#                                  release (scripts/run-tests.sh); also the default
#   scripts/install-deps.sh --list run|test   prints the set's packages, installs nothing
# Uses sudo when not run as root; installs only what is missing.
set -euo pipefail

# Building and running the updater. juce-modules-source depends on the -dev libraries of
# JUCE's Linux build (ALSA, FreeType, X11, libpng, libjpeg and the rest), so they are not named.
run_packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source            # JUCE 7.0.5 module sources, its CMake package and juceaide
    dfu-util                       # the DFU tool staged beside the updater
    fonts-roboto-unhinted          # Roboto Medium and Bold, embedded into the program
    nodejs npm                     # npm fetches the pinned Electrolize font package
)

# Only the tests, the Windows build and the release need these.
test_packages=(
    ccache                         # scripts/run-tests.sh builds two trees from the compiler cache
    libgtest-dev                   # GoogleTest
    xvfb xauth xdotool x11-apps imagemagick   # tests of the real window: display, clicks, screenshots
    libusb-1.0-0-dev               # the simulated bootloader is built against libusb's header
    autoconf automake              # dfu-util 0.9 and 0.10 are built from their upstream sources for the tests
    libasound2-dev                 # the simulated MIDI sequencer is built against ALSA's header
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    dpkg-dev                       # the Windows build: cross compilers, zlib, and Debian's sources of libpng and libjpeg
    wine wine64 icoutils           # the Windows build's smoke test and its resources read back
    tesseract-ocr                  # the Windows tests read the window's status text from screenshots
    zip unzip lintian              # the release files: the Windows zip, the Debian package's check
    diffoscope-minimal             # explains a difference between two builds of one commit
    stress-ng                      # scripts/test-under-load.sh keeps every core busy with it
)

usage() { sed -n '2,6s/^# \{0,1\}//p' "$0" >&2; exit 64; }

list_only=0
if [ "${1:-}" = --list ]; then
    list_only=1
    shift
fi
[ $# -le 1 ] || usage
case "${1:-test}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *) usage ;;
esac

if [ "$list_only" -eq 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# A machine with Node.js installed by other means already has npm.
if command -v npm >/dev/null 2>&1; then
    filtered=()
    for package in "${missing[@]}"; do
        [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
    done
    missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

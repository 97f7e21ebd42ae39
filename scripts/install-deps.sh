#!/usr/bin/env bash
# Installs what the updater needs to build, run and be tested on Debian 12.
# Uses sudo when not run as root; installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source            # JUCE 7.0.5 module sources, its CMake package and juceaide
    libgtest-dev                   # GoogleTest
    dfu-util                       # the DFU tool staged beside the updater
    fonts-roboto-unhinted          # Roboto Medium and Bold, embedded into the program
    nodejs npm                     # npm fetches the pinned Electrolize font package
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

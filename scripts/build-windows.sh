#!/usr/bin/env bash
# Cross-builds the updater for 64-bit Windows with MinGW-w64 and stages it, beside a
# dfu-util test double, in build-windows/stage. For users, the real dfu-util.exe and
# ZEL_Main.dfu go beside "ZEL Synth Firmware Updater.exe" instead.
#
# libpng and libjpeg (which Debian's JUCE does not carry) are cross-built once from
# Debian's own source packages and kept in build-windows/deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-windows"}
deps="$out/deps"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
mkdir -p "$deps"

if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/lib/libpng.a" ]; then
    # Debian's source packages, through a private source list: the system's apt
    # configuration is left as it is.
    apt_dir="$deps/apt"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$deps/src"
    cat > "$apt_dir/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                 -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
    apt-get "${apt_options[@]}" update -qq
    (cd "$deps/src" && apt-get "${apt_options[@]}" source --download-only libpng1.6 libjpeg-turbo >/dev/null)
    for dsc in "$deps"/src/*.dsc; do
        name=$(basename "$dsc" .dsc)
        [ -d "$deps/src/$name" ] || dpkg-source -q -x "$dsc" "$deps/src/$name" >/dev/null 2>&1
    done

    png_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6_*' | head -n 1)
    jpeg_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo_*' | head -n 1)

    cmake -S "$png_src" -B "$deps/build-png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev >/dev/null
    cmake --build "$deps/build-png" >/dev/null && cmake --install "$deps/build-png" >/dev/null

    cmake -S "$jpeg_src" -B "$deps/build-jpeg" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev >/dev/null
    cmake --build "$deps/build-jpeg" >/dev/null && cmake --install "$deps/build-jpeg" >/dev/null

    # JUCE includes jpeglib.h inside a namespace of its own after windows.h: the boolean
    # typedef must be made there too. And JUCE asks for the library's internals.
    sed -i 's|#ifndef __RPCNDR_H__ .*|#if !defined(__RPCNDR_H__) \|\| defined(__cplusplus)|' "$prefix/include/jconfig.h"
    cp "$jpeg_src/jpegint.h" "$prefix/include/"
fi

usb_id=$(sed -n 's/^ZEL_BOOTLOADER_USB_ID:STRING=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)
settings=()
[ -n "$usb_id" ] && settings+=(-DZEL_BOOTLOADER_USB_ID="$usb_id")

cmake -S "$root" -B "$out/app" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DZEL_WINDOWS_DEPS_PREFIX="$prefix" -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
    -DZEL_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
cmake --build "$out/app" --parallel "$(nproc)"

stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage"
cp "$(find "$out/app/ZELSynthFirmwareUpdater_artefacts" -name '*.exe' | head -n 1)" "$stage/"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -static -DBOOTLOADER_ID="\"${usb_id:-1209:0001}\"" \
    -o "$stage/dfu-util.exe" "$root/tests/windows/dfu_util_double.c"
echo "Windows build staged in $stage (with a dfu-util test double)"

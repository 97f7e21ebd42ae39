#!/usr/bin/env bash
# Cross-builds the updater for 64-bit Windows with MinGW-w64 and stages what a user gets.
#
#   build-windows.sh [OUT_DIR] [-DOPTION=VALUE ...]
#
# Every -D option goes to CMake: the build settings ZEL_SYSEX_MANUFACTURER_ID,
# ZEL_BOOTLOADER_USB_ID and ZEL_COMPANY_NAME (README: "Build settings"), or any other. A
# build setting that is not given takes its default, whatever an earlier run of the same
# tree was given. OUT_DIR (default build-windows) then holds:
#   app/           the CMake build tree
#   stage/         what a user gets, and nothing else: "ZEL Synth Firmware Updater.exe"
#                  (stripped), the real dfu-util.exe (static), README.txt and licences/
#   symbols/       the updater's symbols, which the stripped executable names (debuglink)
#   test-tools/    for the tests only, never for users:
#     double/dfu-util.exe       a scripted stand-in of the tool (tests/windows/dfu_util_double.c)
#     exit_code_of.exe          runs a command, prints the exit code a Windows parent gets
#     simulated/dfu-util.exe    the real dfu-util, loading libusb-1.0.dll from beside itself
#     simulated/libusb-1.0.dll  the simulated bootloader (tests/simulator/usb/simulated_libusb.c)
#
# libpng, libjpeg (which Debian's JUCE does not carry) and dfu-util are cross-built once
# from Debian's own source packages and kept in build-windows/deps, for every OUT_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-windows"
if [ $# -gt 0 ] && [[ "$1" != -D* ]]; then
    out=$1
    shift
fi
settings=()
for option in "$@"; do
    [[ "$option" == -D?* ]] || { echo "usage: $0 [OUT_DIR] [-DOPTION=VALUE ...] ('$option' is not a -D option)" >&2; exit 2; }
    settings+=("$option")
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
deps="$root/build-windows/deps"
prefix="$deps/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$deps"

if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/lib/libpng.a" ]; then
    # Debian's source packages, through a private source list: the system's apt
    # configuration is left as it is.
    apt_dir="$deps/apt"
    # shellcheck source=debian-sources.sh
    source "$root/scripts/debian-sources.sh"
    debian_source_download "$apt_dir" "$deps/src" libpng1.6 libjpeg-turbo
    for dsc in "$deps"/src/*.dsc; do
        name=$(basename "$dsc" .dsc)
        [ -d "$deps/src/$name" ] || dpkg-source -q -x "$dsc" "$deps/src/$name" >/dev/null 2>&1
    done

    png_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6_*' | head -n 1)
    jpeg_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo_*' | head -n 1)

    cmake -S "$png_src" -B "$deps/build-png" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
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

# dfu-util.exe, cross-built from Debian's sources (cached).
"$root/scripts/build-dfu-util-windows.sh" "$deps/dfu-util"
dfu_util="$deps/dfu-util"

# The settings not given are removed from the cache first, so that they take their
# defaults rather than what an earlier run left there.
cmake -S "$root" -B "$out/app" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -UZEL_SYSEX_MANUFACTURER_ID -UZEL_BOOTLOADER_USB_ID -UZEL_COMPANY_NAME \
    -DZEL_WINDOWS_DEPS_PREFIX="$prefix" -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
    -DZEL_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
cmake --build "$out/app" --parallel "$jobs"

setting() { sed -n "s/^$1:[A-Z]*=//p" "$out/app/CMakeCache.txt"; }
usb_id=$(setting ZEL_BOOTLOADER_USB_ID)
company=$(setting ZEL_COMPANY_NAME)
version=$(setting CMAKE_PROJECT_VERSION)
exe=$(find "$out/app/ZELSynthFirmwareUpdater_artefacts" -name 'ZEL Synth Firmware Updater.exe' | head -n 1)
[ -f "$exe" ] || { echo "error: no updater executable in $out/app" >&2; exit 1; }

# What a user gets. Text files get Windows line ends, for every editor there.
stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage/licences"
# The updater stripped (a third of its size), its symbols kept beside the stage.
symbols="$out/symbols"
rm -rf "$symbols"
mkdir -p "$symbols"
exe_name=$(basename "$exe")
"$host-objcopy" --only-keep-debug "$exe" "$symbols/$exe_name.debug"
"$host-strip" --strip-all -o "$stage/$exe_name" "$exe"
(cd "$symbols" && "$host-objcopy" --add-gnu-debuglink="$exe_name.debug" "$stage/$exe_name")
cp "$dfu_util/static/dfu-util.exe" "$stage/"
vendor=${usb_id%%:*}
product=${usb_id##*:}
company_text=$(printf '%s' "$company" | sed 's/[&|]/\\&/g')
commit=${ZEL_SOURCE_COMMIT:-$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)}
commit=${commit:0:12}
sed -e "s|@VERSION@|$version|g" -e "s|@COMPANY@|$company_text|g" -e "s|@USB_ID@|$usb_id|g" \
    -e "s|@USB_VENDOR@|${vendor^^}|g" -e "s|@USB_PRODUCT@|${product^^}|g" -e "s|@COMMIT@|$commit|g" \
    -e "s|@HARDWARE_ID@|USB\\\\VID_${vendor^^}\\&PID_${product^^}|g" \
    "$root/packaging/windows/README.txt.in" > "$stage/README.txt"

# The licences of everything the two executables carry (README.txt lists them).
licences="$stage/licences"
cp "$dfu_util"/licences/* "$licences/"
mv "$licences/SOURCES.txt" "$licences/dfu-util-SOURCES.txt"
png_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6_*' | head -n 1)
jpeg_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo_*' | head -n 1)
cp "$png_src/LICENSE" "$licences/libpng-LICENSE.txt"
cp "$jpeg_src/LICENSE.md" "$licences/libjpeg-turbo-LICENSE.txt"
cp "$jpeg_src/README.ijg" "$licences/libjpeg-turbo-README-ijg.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib-copyright.txt"
cp /usr/share/doc/juce-modules-source/copyright "$licences/JUCE-copyright.txt"
cp /usr/share/doc/fonts-roboto-unhinted/copyright "$licences/Roboto-copyright.txt"
cp /usr/share/common-licenses/Apache-2.0 "$licences/Apache-2.0.txt"
cp "$root/packaging/licences/Electrolize-OFL-1.1.txt" "$licences/"
for text in "$stage/README.txt" "$licences"/*.txt; do
    sed -i 's/\r*$/\r/' "$text"
done

# For the tests only: the scripted double, and the real DLL-linked dfu-util beside the
# simulated bootloader in place of libusb.
tools="$out/test-tools"
rm -rf "$tools"
mkdir -p "$tools/double" "$tools/simulated"
"$host-gcc-posix" -O2 -Wall -Wextra -Werror -static -DBOOTLOADER_ID="\"$usb_id\"" \
    -o "$tools/double/dfu-util.exe" "$root/tests/windows/dfu_util_double.c"
"$host-gcc-posix" -municode -O2 -Wall -Wextra -Werror -static \
    -o "$tools/exit_code_of.exe" "$root/tests/windows/exit_code_of.c"
cp "$dfu_util/dll/dfu-util.exe" "$tools/simulated/"
"$host-gcc-posix" -std=c11 -O2 -Wall -Wextra -Werror -shared -static-libgcc -I/usr/include/libusb-1.0 \
    -o "$tools/simulated/libusb-1.0.dll" "$root/tests/simulator/usb/simulated_libusb.c"
echo "Windows build staged in $stage (bootloader $usb_id, company '$company'); test tools in $tools"

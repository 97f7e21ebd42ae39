#!/usr/bin/env bash
# Cross-builds dfu-util for 64-bit Windows with MinGW-w64 from Debian bookworm's own
# source packages of dfu-util 0.11 and libusb-1.0 1.0.26, into OUT_DIR
# (default build-windows/deps/dfu-util):
#   static/dfu-util.exe        for users: libusb linked in; imports only KERNEL32 and msvcrt
#   dll/dfu-util.exe           for tests: loads libusb-1.0.dll from beside itself, so a
#                              simulated libusb can stand in for the real one
#   dll/libusb-1.0.dll         the real libusb, for reference
#   licences/                  dfu-util's and libusb's COPYING, the MinGW-w64 and GCC runtime
#                              notices, and SOURCES.txt (which Debian sources were built)
# Does nothing when these exist and are newer than our err.h and this script.
# The same sources give the same executables in any folder: no link time stamp, and the
# build folder's path is mapped away wherever the compiler would record it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-windows/deps/dfu-util"}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work="$out/work"
err_h_dir="$root/resources/windows/dfu-util"
host=x86_64-w64-mingw32
outputs=("$out/static/dfu-util.exe" "$out/dll/dfu-util.exe" "$out/dll/libusb-1.0.dll" "$out/licences/SOURCES.txt")

up_to_date=yes
for output in "${outputs[@]}"; do
    [ "$output" -nt "$err_h_dir/err.h" ] && [ "$output" -nt "$0" ] || up_to_date=no
done
[ "$up_to_date" = yes ] && exit 0

started=$SECONDS
jobs=$(nproc)
cflags="-O2 -ffile-prefix-map=$work=. -ffile-prefix-map=$root=."
log="$work/build.log"
# Upstream code warns with this compiler (libusb: -Warray-bounds): the log keeps that
# out of sight unless a step fails.
failed() { tail -n 40 "$log" >&2; echo "error: building $1 failed (log: $log)" >&2; exit 1; }

# Debian's source packages, through a private source list: the system's apt
# configuration is left as it is.
apt_dir="$work/apt"
rm -rf "$work/src"
mkdir -p "$work"
: >"$log"
mkdir -p "$work/src"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"
debian_source_download "$apt_dir" "$work/downloads" dfu-util libusb-1.0

# The newest .dsc of a source package among the downloads, checked against the upstream
# version the updater is made for (Debian revisions may move on).
dsc_of() {
    local package=$1 upstream=$2 dsc version
    dsc=$(ls -1 "$work/downloads/${package}_"*.dsc | sort -V | tail -n 1)
    version=$(sed -n 's/^Version: //p' "$dsc")
    case "$version" in
        "$upstream"-* | *:"$upstream"-*) ;;
        *) echo "error: Debian's $package is $version, not $upstream" >&2; return 1 ;;
    esac
    echo "$dsc"
}
dfu_dsc=$(dsc_of dfu-util 0.11)
usb_dsc=$(dsc_of libusb-1.0 1.0.26)
dfu_src="$work/src/dfu-util"
usb_src="$work/src/libusb-1.0"
dpkg-source -q -x "$dfu_dsc" "$dfu_src" >/dev/null 2>&1
dpkg-source -q -x "$usb_dsc" "$usb_src" >/dev/null 2>&1
# Any date the sources build in is that of the Debian release of dfu-util.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$dfu_src/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# libusb, static and shared from one libtool build. The DLL links libgcc statically
# (libusb's configure asks for it), so it needs nothing beside it.
usb_prefix="$work/libusb"
rm -rf "$work/build-libusb" "$usb_prefix"
mkdir -p "$work/build-libusb"
(cd "$work/build-libusb" &&
    "$usb_src/configure" -q --host="$host" --prefix="$usb_prefix" CC="$host-gcc-posix" CFLAGS="$cflags" \
        LDFLAGS="-Wl,--no-insert-timestamp" --enable-static --enable-shared --disable-examples-build --disable-tests-build &&
    make -s -j"$jobs" && make -s install) >"$log" 2>&1 || failed libusb

# dfu-util twice: against libusb's static library and against its DLL's import library.
#  - MinGW has no err(): ours (in $err_h_dir) gives the "dfu-util: " prefix that glibc's
#    gives on Linux; portable.h includes <err.h> when configure says err() exists.
#  - No nanosleep, so portable.h sleeps with Sleep() and winpthreads is not pulled in.
#  - The build machine's pkg-config sees only the libusb built above.
build_dfu_util() {
    local name=$1 ldflags=$2 build="$work/build-dfu-util-$1"
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" &&
        "$dfu_src/configure" -q --host="$host" CC="$host-gcc-posix" CFLAGS="-O2" \
            CPPFLAGS="-I$err_h_dir" LDFLAGS="$ldflags" \
            PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR="$usb_prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
            ac_cv_func_err=yes ac_cv_func_nanosleep=no &&
        grep -q '^#define HAVE_ERR 1' config.h && ! grep -q '^#define HAVE_NANOSLEEP' config.h &&
        make -s -j"$jobs" -C src dfu-util.exe) >"$log" 2>&1 || failed "dfu-util ($name)"
    mkdir -p "$work/$name"
    "$host-strip" -o "$work/$name/dfu-util.exe" "$build/src/dfu-util.exe"
}
build_dfu_util static "-static"
build_dfu_util dll "-static-libgcc"
"$host-strip" -o "$work/dll/libusb-1.0.dll" "$usb_prefix/bin/libusb-1.0.dll"

# What each executable may import: users get a single file; the tests' copy adds libusb.
imports() { "$host-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' '; }
check_imports() {
    local actual
    actual=$(imports "$1")
    [ "$actual" = "$2" ] || { echo "error: $1 imports $actual(expected $2)" >&2; exit 1; }
}
check_imports "$work/static/dfu-util.exe" "kernel32.dll msvcrt.dll "
check_imports "$work/dll/dfu-util.exe" "kernel32.dll libusb-1.0.dll msvcrt.dll "
check_imports "$work/dll/libusb-1.0.dll" "kernel32.dll msvcrt.dll "

# Licences: the two programs' own, and those of the MinGW-w64 runtime and of libgcc,
# which the static executable carries.
licences="$work/licences"
rm -rf "$licences"
mkdir -p "$licences"
cp "$dfu_src/COPYING" "$licences/dfu-util-COPYING.txt"
cp "$usb_src/COPYING" "$licences/libusb-COPYING.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$licences/mingw-w64-runtime-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$licences/gcc-runtime-copyright.txt"
cp /usr/share/common-licenses/GPL-3 "$licences/GPL-3.txt"

describe_source() {
    local dsc=$1 package version directory
    package=$(sed -n 's/^Source: //p' "$dsc")
    version=$(sed -n 's/^Version: //p' "$dsc")
    directory=$(apt-cache "${debian_apt_options[@]}" showsrc "$package" |
        awk -v version="$version" '/^Version: /{v=$2} /^Directory: /&&v==version{print $2; exit}')
    echo "$package $version"
    echo "  Debian source package: $(basename "$dsc")"
    sed -n '/^Checksums-Sha256:/,/^[^ ]/{s/^ \([0-9a-f]*\) [0-9]* \(.*\)/    \2  sha256 \1/p}' "$dsc"
    echo "  Get it with:  apt-get source $package=$version   (with bookworm's deb-src in apt's sources)"
    echo "  or from:      http://deb.debian.org/debian/${directory:-pool/main}/$(basename "$dsc")"
    echo "  and, once superseded, https://snapshot.debian.org/package/$package/${version#*:}/"
}
{
    echo "dfu-util.exe for Windows x64, cross-built with MinGW-w64 (Debian 12's gcc-mingw-w64-x86-64-posix"
    echo "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix), mingw-w64-x86-64-dev $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev))"
    echo "from these Debian bookworm source packages, unmodified (Debian's patches applied by dpkg-source):"
    echo
    describe_source "$dfu_dsc"
    echo
    describe_source "$usb_dsc"
    echo
    echo "dfu-util is GPL-2.0-or-later (dfu-util-COPYING.txt); libusb is LGPL-2.1-or-later (libusb-COPYING.txt)."
    echo "static/dfu-util.exe contains libusb, the MinGW-w64 runtime (mingw-w64-runtime-copyright.txt) and libgcc"
    echo "(GPL-3 with the GCC Runtime Library Exception: gcc-runtime-copyright.txt, GPL-3.txt)."
    echo
    echo "Built with: configure --host=$host ac_cv_func_err=yes ac_cv_func_nanosleep=no, and one added header,"
    echo "err.h (err/errx/warn/warnx, which MinGW-w64 lacks, printing the program's name first as glibc does):"
    echo
    sed 's/^/    /' "$err_h_dir/err.h"
} > "$licences/SOURCES.txt"

# Into place together, SOURCES.txt last: it marks a finished build.
rm -rf "$out/static" "$out/dll" "$out/licences"
cp -r "$work/static" "$work/dll" "$out/"
cp -r "$licences" "$out/licences.partial"
mv "$out/licences.partial" "$out/licences"
echo "dfu-util for Windows built in $out ($((SECONDS - started)) s)"

#!/usr/bin/env bash
# Makes the Debian package of a built Linux tree: its `cmake --install` layout under /usr
# (program with the dfu-util link beside it, command, desktop entry, icons, udev rule), a
# stripped executable, the copyright file, a changelog and a manual page; with FIRMWARE,
# the firmware image beside the program. It removes an image a user put there by hand when
# it is removed itself, so nothing of it is left behind for a later install to pick up.
#
#   make-deb.sh BUILD_DIR OUT_DIR [MAINTAINER [FIRMWARE]]
#
# MAINTAINER is "Name <address>"; by default (also when empty) ZEL_PACKAGE_MAINTAINER, else
# the company name of the build with a placeholder address. Prints the path of the package
# made. Its dependencies are named as both Debian 12 and Ubuntu 24.04 name them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(setting CMAKE_PROJECT_VERSION)
company=$(setting ZEL_COMPANY_NAME)
maintainer=${3:-${ZEL_PACKAGE_MAINTAINER:-"$company <support@example.invalid>"}}
firmware=${4:-}
package=zel-synth-firmware-updater
arch=$(dpkg --print-architecture)
# The date of the sources, so that the same sources make the same package.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg="$work/root"
DESTDIR="$pkg" cmake --install "$build" --prefix /usr >/dev/null
exe="$pkg/usr/libexec/$package/$package"
[ -x "$exe" ] || { echo "error: cmake --install put no $exe" >&2; exit 1; }
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$exe"
[ -z "$firmware" ] || install -m 0644 "$firmware" "$pkg/usr/libexec/$package/ZEL_Main.dfu"

doc="$pkg/usr/share/doc/$package"
mkdir -p "$doc" "$pkg/usr/share/man/man1"
commit=${ZEL_SOURCE_COMMIT:-$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)}
commit=${commit:0:12}
sed -e "s|@YEAR@|$(date -u -d "@$epoch" +%Y)|" -e "s|@COMPANY@|${company//&/\\&}|" -e "s|@MAINTAINER@|${maintainer//&/\\&}|" \
    -e "s|@VERSION@|$version|" -e "s|@COMMIT@|$commit|" "$root/packaging/linux/copyright.in" > "$doc/copyright"
# The notices of the library linked in statically, as Debian ships them.
cp /usr/share/doc/libjpeg62-turbo/copyright "$doc/libjpeg-turbo-copyright"
{
    echo "$package ($version) stable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$epoch")"
} | gzip -9n > "$doc/changelog.gz"
gzip -9n < "$root/packaging/linux/$package.1" > "$pkg/usr/share/man/man1/$package.1.gz"

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f -exec chmod 0644 {} +
chmod 0755 "$exe"

# The libraries the executable links, from their packages' shlibs; JUCE opens the X11
# libraries itself at run time (dlopen), so dpkg-shlibdeps cannot see those. Ubuntu 24.04
# renamed the packages of libraries whose interface holds time_t (the "t64" transition):
# each such name gets its Ubuntu name as an alternative.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e"$exe" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "error: dpkg-shlibdeps found no libraries" >&2; exit 1; }
shlibs=$(sed -E 's/(^|, )(libasound2|libpng16-16)( \([^)]*\))?/\1\2\3 | \2t64/g' <<<"$shlibs")
depends="dfu-util (>= 0.9), $shlibs, libx11-6, libxcursor1, libxext6, libxinerama1, libxrandr2, libxrender1"

# An image put beside the program by hand belongs to no package: it goes when the package
# does (DPKG_ROOT: dpkg's root, when it installs into another one).
mkdir -p "$pkg/DEBIAN"
cat > "$pkg/DEBIAN/postrm" <<POSTRM
#!/bin/sh
set -e
case "\$1" in
    remove|purge)
        rm -f "\${DPKG_ROOT:-}/usr/libexec/$package/ZEL_Main.dfu"
        rmdir --ignore-fail-on-non-empty "\${DPKG_ROOT:-}/usr/libexec/$package" 2>/dev/null || true
        ;;
esac
exit 0
POSTRM
chmod 0755 "$pkg/DEBIAN/postrm"

(cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$pkg/DEBIAN/md5sums"
cat > "$pkg/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: firmware updater for the ZEL Synth
 Puts new firmware onto a ZEL Synth over USB: finds the instrument among
 the MIDI outputs, restarts it in its USB DFU bootloader and has dfu-util
 write the firmware image into it. The image, ZEL_Main.dfu, comes with
 the package or goes into ~/.local/share/$package.
 Includes the udev rule that lets the logged-in user write the bootloader.
CONTROL
find "$pkg" -exec touch -h -d "@$epoch" {} +

deb="$out/${package}_${version}_${arch}.deb"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"

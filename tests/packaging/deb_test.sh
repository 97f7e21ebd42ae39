#!/usr/bin/env bash
# The Debian package: its fields and files (program, dfu-util link, command, desktop entry,
# icons, udev rule with the build's USB id, copyright, changelog, manual page, the firmware
# when the release comes with it), dependencies that Debian 12 and Ubuntu 24.04 both can
# meet, lintian finds no error in it (when lintian is installed); installed by dpkg into a
# temporary root and removed again, it leaves nothing behind, not even an image a user put
# beside the program; and the program, unpacked into a temporary root with dpkg -x, starts
# from there and shows its window in a private Xvfb.
# Usage: deb_test.sh <package.deb> [USB_ID] [screenshot directory] [FIRMWARE]
set -euo pipefail
deb=$1
usb_id=${2:-}
shots=${3:-}
firmware=${4:-}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
package=zel-synth-firmware-updater
work=$(mktemp -d -t zel-deb-test.XXXXXX)
app=""
cleanup() {
    if [ -n "$app" ]; then
        kill "$app" 2>/dev/null || true
        zel_wait_until 60 eval '! kill -0 "$app" 2>/dev/null' || kill -9 "$app" 2>/dev/null || true
    fi
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "the package is not named $package"
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq "(^|, )dfu-util \(>= 0\.9\)(,|$)" <<<"$depends" || fail "Depends lacks 'dfu-util (>= 0.9)': $depends"
for needed in libasound2 libc6 libfreetype6 libx11-6 libxext6; do
    grep -Eq "(^|, |\| )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Ubuntu 24.04 names these libasound2t64 and libpng16-16t64, and calls libjpeg libjpeg-turbo8
# (another soname): the t64 names are alternatives, libjpeg is linked in.
for renamed in libasound2 libpng16-16; do
    grep -q "$renamed ([^)]*) | ${renamed}t64" <<<"$depends" || fail "$renamed has no Ubuntu alternative: $depends"
done
grep -q "libjpeg" <<<"$depends" && fail "Depends names libjpeg, which the program carries itself: $depends"
# Every group can be met here (Debian 12) by at least one of its names.
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
    met=no
    IFS='|' read -ra alternatives <<<"$group"
    for alternative in "${alternatives[@]}"; do
        name=$(awk '{print $1}' <<<"$alternative")
        apt-cache show "$name" >/dev/null 2>&1 && met=yes
    done
    [ "$met" = yes ] || fail "no package here provides '$group'"
done
grep -Eq "(^|, )dfu-util \(>= 0\.9\)(,|$)" <<<"$depends" || fail "Depends does not ask for dfu-util 0.9 or later: $depends"

dpkg -x "$deb" "$work/root"
root="$work/root"
dir="$root/usr/libexec/$package"
[ -x "$dir/$package" ] || fail "no executable in /usr/libexec/$package"
[ "$(readlink "$dir/dfu-util")" = "../../bin/dfu-util" ] || fail "dfu-util beside the program leads to '$(readlink "$dir/dfu-util")'"
[ "$(readlink -f "$root/usr/bin/$package")" = "$(readlink -f "$dir/$package")" ] || fail "/usr/bin/$package does not lead to the program"
grep -q "^Exec=$package$" "$root/usr/share/applications/$package.desktop" || fail "no desktop entry"
for size in 16 32 48 64 128 256 512; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$package.png" ] || fail "no ${size}px icon"
done
rule="$root/usr/lib/udev/rules.d/70-zel-synth-bootloader.rules"
[ -f "$rule" ] || fail "no udev rule"
if [ -n "$usb_id" ]; then
    grep -q "ATTRS{idVendor}==\"${usb_id%%:*}\", ATTRS{idProduct}==\"${usb_id##*:}\"" "$rule" ||
        fail "the udev rule is not for $usb_id: $(grep -v '^#' "$rule")"
fi
for file in copyright changelog.gz; do
    [ -f "$root/usr/share/doc/$package/$file" ] || fail "no /usr/share/doc/$package/$file"
done
[ -f "$root/usr/share/man/man1/$package.1.gz" ] || fail "no manual page"
file "$dir/$package" | grep -q "not stripped" && fail "the executable is not stripped"
if [ -n "$firmware" ]; then
    cmp -s "$firmware" "$dir/ZEL_Main.dfu" || fail "the package's ZEL_Main.dfu is not the release's firmware"
else
    [ ! -e "$dir/ZEL_Main.dfu" ] || fail "the package carries a ZEL_Main.dfu it was not given"
fi
grep -q "^Source: zel-synth-firmware-updater-.*-source.tar.gz" "$root/usr/share/doc/$package/copyright" ||
    fail "the copyright file does not say where the updater's source is"
grep -q "^License: GPL-3" "$root/usr/share/doc/$package/copyright" || fail "the copyright file does not give the GPL-3"

# Installed by dpkg into an empty root and removed: nothing of it stays, also not an image a
# user put beside the program by hand (the next install would otherwise pick it up).
installed="$work/installed"
mkdir -p "$installed/var/lib/dpkg/info" "$installed/var/lib/dpkg/updates"
touch "$installed/var/lib/dpkg/status" "$installed/var/lib/dpkg/available"
in_root() { dpkg --root="$installed" --force-depends --force-script-chrootless --force-not-root --log=/dev/null "$@"; }
in_root -i "$deb" > "$work/dpkg.log" 2>&1 || fail "dpkg could not install the package: $(tail -n 5 "$work/dpkg.log")"
[ -x "$installed/usr/libexec/$package/$package" ] || fail "dpkg installed no program"
[ -n "$firmware" ] || cp "$root/usr/libexec/$package/$package" "$installed/usr/libexec/$package/ZEL_Main.dfu"
in_root -r "$package" >> "$work/dpkg.log" 2>&1 || fail "dpkg could not remove the package: $(tail -n 5 "$work/dpkg.log")"
left=$(cd "$installed" && find usr -mindepth 1 \( -type f -o -type l -o -path "usr/libexec/$package" \) 2>/dev/null || true)
[ -z "$left" ] || fail "removing the package left behind: $left"

if command -v lintian >/dev/null 2>&1; then
    lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
    sed 's/^/  lintian: /' "$work/lintian.txt"
    grep -q '^E: ' "$work/lintian.txt" && fail "lintian finds errors"
fi

# Started from the install root: a window of 700 x 400 appears. Its private tool folder
# goes in here (TMPDIR), so that a leftover would be seen.
zel_start_xvfb
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" "$root/usr/bin/$package" > "$work/program.log" 2>&1 &
app=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120) || fail "no window appeared within 120 s: $(head -c 500 "$work/program.log")"
geometry=$(zel_wait_for_size "$window" 700x400 120) || fail "window content is $geometry, expected 700x400"
if [ -n "$shots" ]; then
    mkdir -p "$shots"
    zel_screenshot "$shots/deb-window.png" "$window"
fi
kill -TERM "$app"
zel_wait_until 60 eval '! kill -0 "$app" 2>/dev/null' || fail "the program did not quit on SIGTERM within 60 s"
app=""
[ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
zel_nothing_runs_under "$work" || fail "left running: $(zel_processes_under "$work")"
echo "PASS: $(basename "$deb"): fields and files${usb_id:+ (bootloader $usb_id)}, no lintian error, the program starts from its install root"

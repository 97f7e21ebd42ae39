#!/usr/bin/env bash
# The Debian package: its fields and files (program, dfu-util link, command, desktop entry,
# icons, udev rule with the build's USB id, copyright, changelog, manual page), lintian
# finds no error in it (when lintian is installed), and the program, unpacked into a
# temporary root with dpkg -x, starts from there and shows its window in a private Xvfb.
# Usage: deb_test.sh <package.deb> [USB_ID] [screenshot directory]
set -euo pipefail
deb=$1
usb_id=${2:-}
shots=${3:-}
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
for needed in dfu-util libasound2 libc6 libfreetype6 libpng16-16 libx11-6; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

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

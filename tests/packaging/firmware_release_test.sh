#!/usr/bin/env bash
# A release made with --firmware, used as a musician uses it: the Debian package installed
# (dpkg, into an empty root) and the Windows zip unpacked (under Wine), each updater started
# as it lies, with the simulated bootloader on the bus. Nothing is copied into the program's
# folder but the test bed's dfu-util (on Linux the wrapper that runs Debian's dfu-util on the
# simulated libusb, where /usr/bin/dfu-util would be; on Windows the DLL-linked dfu-util.exe
# and the simulated libusb-1.0.dll in place of the release's): the firmware is the one the
# download carries. A click on UPDATE must end with "Firmware update complete." and the
# firmware in the simulated flash.
#
# Usage: firmware_release_test.sh DIST LINUX_BUILD WINDOWS_BUILD FIRMWARE_BIN VENDOR PRODUCT
#   DIST           the folder package.sh filled (one zip, one .deb, made with --firmware)
#   LINUX_BUILD    a normal build with the simulators (build/)
#   WINDOWS_BUILD  a Windows build with its test tools (build-package/windows)
#   FIRMWARE_BIN   the firmware's bytes, as the release's plain-DFU ZEL_Main.dfu carries them
#   VENDOR PRODUCT the release's bootloader USB id, in hex
set -euo pipefail
[ $# -eq 6 ] || { sed -n '11,17s/^# \{0,1\}//p' "$0" >&2; exit 2; }
dist=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
windows_build=$(cd "$3" && pwd)
payload=$(realpath "$4")
vendor=$5
product=$6
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=../app/status_panel.sh
source "$here/app/status_panel.sh"
# shellcheck source=../windows/window_reading.sh
source "$here/windows/window_reading.sh"
package=zel-synth-firmware-updater
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

deb=$(find "$dist" -maxdepth 1 -name "${package}_*_amd64.deb" | head -n 1)
zip=$(find "$dist" -maxdepth 1 -name "$package-*-windows-x64.zip" | head -n 1)
for file in "$deb" "$zip" "$linux_build/tests/simulator/dfu-util-simulated" "$linux_build/tests/simulator/midi/lib/libasound.so.2" \
            "$windows_build/test-tools/simulated/dfu-util.exe" "$windows_build/test-tools/simulated/libusb-1.0.dll"; do
    [ -n "$file" ] && [ -f "$file" ] || { echo "FAIL: missing ${file:-a download in $dist}"; exit 1; }
done

work=$(mktemp -d)
updater=""
cleanup() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    if [ -n "${WINEPREFIX:-}" ]; then "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; fi
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
zel_start_xvfb

# The simulated bootloader (plain DFU, on the bus from the start) and a MIDI list without the
# instrument, one pair for each platform.
make_device() { # make_device FOLDER
    mkdir -p "$1/usb" "$1/midi" "$1/home"
    printf 'vendor=%s\nproduct=%s\n' "$vendor" "$product" > "$1/usb/sim.conf"
    echo "Midi Through | Midi Through Port-0" > "$1/midi/ports.conf"
}
flash_holds_firmware() { cmp -s "$payload" "$1/usb/flash.bin"; }

# --- Linux: installed by dpkg, started as /usr/bin/zel-synth-firmware-updater.
linux="$work/linux"
installed="$linux/installed"
make_device "$linux"
mkdir -p "$installed/var/lib/dpkg/info" "$installed/var/lib/dpkg/updates" "$linux/tmp"
touch "$installed/var/lib/dpkg/status" "$installed/var/lib/dpkg/available"
dpkg --root="$installed" --force-depends --force-script-chrootless --force-not-root --log=/dev/null -i "$deb" \
    > "$linux/dpkg.log" 2>&1 || fail "dpkg could not install the package: $(tail -n 5 "$linux/dpkg.log")"
# The program's dfu-util leads to /usr/bin/dfu-util of its root: there goes the test bed's.
cp "$linux_build/tests/simulator/dfu-util-simulated" "$installed/usr/bin/dfu-util"
started=$SECONDS
env HOME="$linux/home" XDG_DATA_HOME="$linux/home/.local/share" TMPDIR="$linux/tmp" \
    ZEL_SIM_DIR="$linux/usb" ZEL_MIDI_SIM_DIR="$linux/midi" \
    LD_LIBRARY_PATH="$linux_build/tests/simulator/midi/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$here/app/private_instance.sh" "$installed/usr/bin/$package" > "$linux/updater.log" 2>&1 &
updater=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120 "$updater") ||
    fail "Linux: the installed updater showed no window: $(tail -c 800 "$linux/updater.log")"
zel_status_route=bootloader
zel_wait_for_phase "$window" ready 180 "$work/linux-ready.png" ||
    fail "Linux: the installed updater did not offer UPDATE (see $work/linux-ready.png; reason '$(zel_reason_text "$work/linux-ready.png")')"
xdotool mousemove --window "$window" 510 185 click 1
zel_wait_for_phase "$window" complete 300 "$work/linux-final.png" ||
    fail "Linux: the update did not complete: the window shows $(zel_status_phase "$work/linux-final.png"), reason '$(zel_reason_text "$work/linux-final.png")'"
flash_holds_firmware "$linux" || fail "Linux: the window says complete, but the simulated flash does not hold the release's firmware"
kill -TERM "$updater"
zel_wait_until 60 eval '! kill -0 "$updater" 2>/dev/null' || fail "Linux: the updater did not quit on SIGTERM"
zel_wait_for_no_window "ZEL Synth Firmware Updater" 120 || fail "Linux: the window stayed after the updater quit"
updater=""
echo "ok: the installed package updated the simulated bootloader with the firmware it carries ($((SECONDS - started)) s)"

# --- Windows: the zip unpacked, the updater started from its folder under Wine.
windows="$work/windows"
make_device "$windows"
unzip -q "$zip" -d "$windows/unpacked"
folder=$(find "$windows/unpacked" -mindepth 1 -maxdepth 1 -type d)
[ -f "$folder/ZEL_Main.dfu" ] || fail "Windows: the unpacked zip holds no ZEL_Main.dfu"
cp "$windows_build/test-tools/simulated/dfu-util.exe" "$windows_build/test-tools/simulated/libusb-1.0.dll" "$folder/"
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY="" "$wine" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -w
started=$SECONDS
windows_usb="$windows/usb" # given to the simulated libusb as a Windows path
(export ZEL_SIM_DIR="Z:${windows_usb//\//\\}" ZEL_MIDI_SIM_DIR="$windows/midi"
 export LD_LIBRARY_PATH="$linux_build/tests/simulator/midi/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
 cd "$folder" && exec "$wine" "$folder/ZEL Synth Firmware Updater.exe" > "$windows/wine.log" 2>&1) &
updater=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 240 "$updater") ||
    fail "Windows: the unpacked updater showed no window: $(tail -c 800 "$windows/wine.log")"
text=$(wait_for_status_text "$window" "$work/windows-ready.png" 180 "Device is now in Bootloader Mode") ||
    fail "Windows: no 'Device is now in Bootloader Mode.' but '$(tr '\n' '/' <<<"$text")', reason '$(reason_text "$work/windows-ready.png")'"
xdotool mousemove --window "$window" 510 185 click 1
# The bootloader route's report: seven lines when complete, six when failed.
lines=$(wait_for_status_lines "$window" "$work/windows-final.png" 300 7 6) || true
text=$(status_text "$work/windows-final.png")
[ "$lines" = 7 ] && grep -q "complete" <<<"$text" ||
    fail "Windows: the update did not complete: '$(tr '\n' '/' <<<"$text")', reason '$(reason_text "$work/windows-final.png")'"
flash_holds_firmware "$windows" || fail "Windows: the window says complete, but the simulated flash does not hold the release's firmware"
echo "ok: the unpacked zip updated the simulated bootloader with the firmware it carries ($((SECONDS - started)) s)"
echo "PASS: both downloads, installed or unpacked, update with the firmware they carry, nothing copied by hand"

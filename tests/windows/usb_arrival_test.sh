#!/usr/bin/env bash
# The Windows USB arrival watch under Wine: a small program of JUCE's core and events and the
# watch (usb_arrival_probe.cpp) waits on JUCE's message loop, and send_device_arrival.exe sends
# its message-only window WM_DEVICECHANGE with DBT_DEVICEARRIVAL, as Windows does when a device
# is plugged in. The window must be there (isWatching), and the arrivals must be told, never
# more often than they were sent (each message is sent and handled before the next, so they
# are not always folded into one). Both programs are cross-built here with MinGW-w64 (JUCE's
# two modules are kept in OUT_DIR for the next run).
#
# With the Windows build and the Linux build (for the stand-in libasound.so.2 and the image
# maker), the real updater as well: started with no instrument port (the virtual synth not
# plugged in) and no bootloader, it runs its first probe and then waits without probing
# (12 s, longer than its slow timer's period, are the measurement) while the simulated
# bootloader is already on the bus; sent one arrival, it probes at once and shows the
# bootloader, after exactly two runs of dfu-util.exe.
# Usage: usb_arrival_test.sh OUT_DIR [WINDOWS_BUILD_DIR LINUX_BUILD_DIR SCREENSHOT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
windows_build=${2:-}
linux_build=${3:-}
shots=${4:-$out}
# shellcheck source=../support/xvfb.sh
source "$root/tests/support/xvfb.sh"

host=x86_64-w64-mingw32
juce=/usr/share/juce/modules
defines=(-DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_MODULE_AVAILABLE_juce_core=1 -DJUCE_MODULE_AVAILABLE_juce_events=1
         -DJUCE_USE_CURL=0 -DJUCE_WEB_BROWSER=0 -DJUCE_MODAL_LOOPS_PERMITTED=1 -DJUCE_STANDALONE_APPLICATION=0 -DNDEBUG=1)
for module in juce_core juce_events; do
    # JUCE's own sources, built once: their warnings are JUCE's.
    [ -f "$out/$module.o" ] || "$host-g++-posix" -std=c++17 -O1 -w "${defines[@]}" -I"$juce" -c "$juce/$module/$module.cpp" -o "$out/$module.o"
done
# Ours with the warnings of the Windows build, as errors.
"$host-g++-posix" -std=c++17 -O1 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror "${defines[@]}" -I"$juce" -I"$root" \
    -c "$root/platform/UsbArrival.cpp" -o "$out/UsbArrival.o"
"$host-g++-posix" -std=c++17 -O1 -Wall -Wextra -Werror "${defines[@]}" -I"$juce" -I"$root" \
    -c "$root/tests/windows/usb_arrival_probe.cpp" -o "$out/usb_arrival_probe.o"
"$host-g++-posix" -static -o "$out/usb_arrival_probe.exe" "$out/usb_arrival_probe.o" "$out/UsbArrival.o" "$out/juce_events.o" "$out/juce_core.o" \
    -luuid -lwsock32 -lwininet -lversion -lole32 -lws2_32 -loleaut32 -limm32 -lcomdlg32 -lshlwapi -lrpcrt4 -lwinmm -lz
"$host-gcc-posix" -O2 -Wall -Wextra -Werror -static -o "$out/send_device_arrival.exe" "$root/tests/windows/send_device_arrival.c"

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
probe=""
updater=""
cleanup() {
    [ -n "$probe" ] && kill "$probe" 2>/dev/null || true
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/probe.txt" ] && sed 's/^/  probe: /' "$work/probe.txt"; exit 1; }

zel_start_xvfb
wineboot -i >/dev/null 2>&1 || true
wineserver -w

wine "$out/usb_arrival_probe.exe" > "$work/probe.txt" 2>/dev/null &
probe=$!
zel_wait_until 120 grep -q '^notification request' "$work/probe.txt" || fail "the probe never said whether it watches"
# A Windows program's lines end in CR LF.
grep -q '^watching 1.$' "$work/probe.txt" || fail "the watch made no window"

wine "$out/send_device_arrival.exe" 3 > "$work/sender.txt" 2>/dev/null || fail "sending: $(cat "$work/sender.txt")"
wait "$probe" || fail "the probe was told of no arrival"
probe=""
told=$(tr -d '\r' < "$work/probe.txt" | sed -n 's/^arrivals //p')
[ "$told" -ge 1 ] && [ "$told" -le 3 ] || fail "3 arrivals sent were told $told times"
echo "PASS: $(tr -d '\r' < "$work/probe.txt" | tr '\n' ';')"

[ -n "$windows_build" ] || exit 0

# The real updater, waiting; the arrival told by the same sender.
windows_build=$(cd "$windows_build" && pwd)
linux_build=$(cd "$linux_build" && pwd)
mkdir -p "$shots"
# shellcheck source=window_reading.sh
source "$root/tests/windows/window_reading.sh"
eval "$(windows_settings "$windows_build")"
tools="$windows_build/test-tools"
dir="$work/ZEL arrival"
synth="$work/synth"
mkdir -p "$dir" "$synth/usb"
cp "$windows_build/stage/ZEL Synth Firmware Updater.exe" "$tools/simulated/dfu-util.exe" "$tools/simulated/libusb-1.0.dll" "$dir/"
head -c 16384 /dev/urandom > "$work/image.bin"
"$linux_build/tests/simulator/make_dfuse_image" "$dir/ZEL_Main.dfu" --vid "$usb_vendor" --pid "$usb_product" --raw "$work/image.bin" >/dev/null
printf 'vendor=%s\nproduct=%s\n' "$usb_vendor" "$usb_product" > "$synth/usb/sim.conf"
# Wine's MIDI driver sees the stand-in sequencer with the synth's port not plugged in; the
# synth's helper sets present_file=1 (no bootloader on the bus until "present" is made).
environment=$(bash "$root/tests/simulator/instrument/virtual-zel-synth.sh" "$synth" --lib-dir "$linux_build/tests/simulator/midi/lib" \
                  --request "$bootloader_request" --unplugged)
runs() { tr -d '\r' 2>/dev/null < "$synth/usb/runs" || echo 0; }
runs_at_least() { [ "$(runs)" -ge "$1" ]; }
shot="$shots/arrival-updater.png"
(eval "$environment"; ZEL_SIM_DIR="Z:${synth//\//\\}\\usb"; export ZEL_SIM_DIR; cd "$dir"
 exec wine "$dir/ZEL Synth Firmware Updater.exe" >"$work/updater.log" 2>&1) &
updater=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 240) || fail "the updater showed no window"
zel_wait_until 120 runs_at_least 1 || fail "no first probe"
text=$(wait_for_status_text "$window" "$shot" 120 "Waiting for connection") || fail "not waiting: '$(tr '\n' '/' <<<"$text")'"

# The bootloader on the bus, unannounced: a watching updater does not look.
"$root/tests/simulator/usb/plug-bootloader.sh" "$synth/usb"
unexpected_run() { runs_at_least 2; }
! zel_wait_until 12 unexpected_run || fail "a probe ran ($(runs) runs) although no arrival was told"
window_content "$window" "$shot" || fail "the window went"
! status_text "$shot" | grep -q "Bootloader Mode" || fail "the bootloader was shown before its arrival was told"

wine "$out/send_device_arrival.exe" 1 > "$work/sender.txt" 2>/dev/null || fail "sending to the updater: $(cat "$work/sender.txt")"
text=$(wait_for_status_text "$window" "$shot" 120 "Device is now in Bootloader Mode") ||
    fail "the arrival was not followed by the bootloader's message: '$(tr '\n' '/' <<<"$text")'"
[ "$(runs)" -eq 2 ] || fail "the bootloader shown after $(runs) probe runs, not by the arrival's probe (the second)"
echo "PASS: the real updater under Wine found the bootloader by the probe its arrival started (run 2 of 2)"

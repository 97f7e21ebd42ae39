#!/usr/bin/env bash
# The Windows USB arrival watch under Wine: a small program of JUCE's core and events and the
# watch (usb_arrival_probe.cpp) waits on JUCE's message loop, and send_device_arrival.exe sends
# its message-only window WM_DEVICECHANGE with DBT_DEVICEARRIVAL, as Windows does when a device
# is plugged in. The window must be there (isWatching), and the arrivals must be told, never
# more often than they were sent (each message is sent and handled before the next, so they
# are not always folded into one). Both programs are cross-built here with MinGW-w64 (JUCE's
# two modules are kept in OUT_DIR for the next run).
# Usage: usb_arrival_test.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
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
cleanup() {
    [ -n "$probe" ] && kill "$probe" 2>/dev/null || true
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

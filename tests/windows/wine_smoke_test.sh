#!/usr/bin/env bash
# The Windows build under Wine in a private X server: it starts once (a second start opens
# no second window), shows "Waiting for connection..." until the bootloader is seen, detects
# it through the dfu-util test double, takes a click on UPDATE, runs the download and shows
# the complete report, and in a second run the failed one. What the window shows is read
# from screenshots: the number of text lines in the status panel tells the phases apart.
# The double comes from the build's test tools; it never goes into the user's folder.
# Usage: wine_smoke_test.sh <Windows build directory> <make_dfuse_image> <screenshot directory>
set -euo pipefail
build=$(cd "$1" && pwd)
make_image=$2
shots=$3
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=window_reading.sh
source "$here/windows/window_reading.sh"
eval "$(windows_settings "$build")"

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
updater=""
cleanup() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

zel_start_xvfb
# The prefix is ready only once every process of its set-up has ended: a GUI program
# started earlier may crash.
wineboot -i >/dev/null 2>&1 || true
wineserver -w
mkdir -p "$shots"

run_update() { # run_update NAME EXIT_CODE EXPECTED_FINAL_LINES
    local name=$1 code=$2 expected=$3
    local dir="$work/ZEL win $name"
    mkdir -p "$dir"
    cp "$build/stage/ZEL Synth Firmware Updater.exe" "$build/test-tools/double/dfu-util.exe" "$dir/"
    head -c 4096 /dev/urandom > "$work/payload.bin"
    "$make_image" "$dir/ZEL_Main.dfu" --vid "$usb_vendor" --pid "$usb_product" --raw "$work/payload.bin" >/dev/null
    echo "$code" > "$dir/download-exit.txt"
    local exe
    exe=$(find "$dir" -maxdepth 1 -name 'ZEL Synth Firmware Updater.exe')

    wine "$exe" >/dev/null 2>&1 &
    updater=$!
    local window
    window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 240) || fail "$name: no window"
    local lines
    lines=$(wait_for_status_lines "$window" "$shots/$name-ready.png" 180 3) ||
        fail "$name: $lines status lines before UPDATE, expected 3 (bootloader ready)"

    if [ "$name" = good ]; then
        timeout 180 wine "$exe" >/dev/null 2>&1 || true
        [ "$(xdotool search --onlyvisible --name 'ZEL Synth Firmware Updater' | wc -l)" -eq 1 ] || fail "a second start opened a window"
        kill -0 "$updater" 2>/dev/null || fail "the first instance ended after a second start"
    fi

    xdotool mousemove --window "$window" 510 185 click 1
    zel_wait_until 120 grep -q '\[-D\]' "$dir/calls.txt" || fail "$name: the click on UPDATE started no download within 120 s"
    # The checked image is handed over as a copy in the tool's own folder, by its bare name.
    grep -q "\[-D\]\[ZEL_Main.dfu\]\[-R\]\[-v\]" "$dir/calls.txt" || fail "$name: no download of the checked copy"
    # Every run names the bootloader in DFU mode only (nothing before the comma), through
    # Windows' command line too.
    ! grep -v -F "[-d][,$usb_vendor:$usb_product]" "$dir/calls.txt" | grep -q . || fail "$name: a run without -d ,$usb_vendor:$usb_product: $(cat "$dir/calls.txt")"

    # The download, then the report five seconds after it.
    lines=$(wait_for_status_lines "$window" "$shots/$name-final.png" 180 6 7) || true
    [ "$lines" = "$expected" ] || fail "$name: $lines status lines at the end, expected $expected"

    kill "$updater" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true # an instance still there would take the next start
    zel_wait_for_no_window "ZEL Synth Firmware Updater" 120 || fail "$name: the window stayed after its program was killed"
    updater=""
}

run_update good 0 7   # ... "Firmware update complete." "Close the program." "Restart your unit."
run_update failed 1 6 # ... "Firmware update failed." (blank) "Restart the program."
echo "PASS: under Wine the Windows build detected the bootloader, wrote, and reported complete and failed"

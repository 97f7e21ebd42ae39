#!/usr/bin/env bash
# The Windows build under Wine in a private X server: it starts once (a second start opens
# no second window), shows "Waiting for connection..." until the bootloader is seen, detects
# it through the dfu-util test double, takes a click on UPDATE, runs the download and shows
# the complete report, and in a second run the failed one. What the window shows is read
# from screenshots: the number of text lines in the status panel tells the phases apart.
# Usage: wine_smoke_test.sh <stage directory> <screenshot directory>
set -euo pipefail
stage=$1
shots=$2
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"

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
wineboot -i >/dev/null 2>&1 || true
mkdir -p "$shots"

# The number of text lines in the status panel of a screenshot of the window's content.
status_lines() {
    convert "$1" -crop 590x145+55+230 +repage -colorspace gray -threshold 35% -scale '1x145!' -depth 8 txt:- |
        awk -F'[()]' 'NR > 1 { split($2, v, ","); if (v[1] + 0 > 0) { if (dark >= 3 || n == 0) n++; dark = 0 } else dark++ }
                      END { print n + 0 }' # a text line starts after three or more rows without text
}

window_content() { # window_content WINDOW FILE: a screenshot of the 700 x 400 content
    zel_screenshot "$work/full.png"
    eval "$(xdotool getwindowgeometry --shell "$1")"
    convert "$work/full.png" -crop "700x400+$((X))+$((Y))" +repage "$2"
}

run_update() { # run_update NAME EXIT_CODE EXPECTED_FINAL_LINES
    local name=$1 code=$2 expected=$3
    local dir="$work/ZEL win $name"
    mkdir -p "$dir"
    cp "$stage"/*.exe "$dir/"
    head -c 4096 /dev/urandom > "$dir/ZEL_Main.dfu"
    echo "$code" > "$dir/download-exit.txt"
    local exe
    exe=$(find "$dir" -maxdepth 1 -name 'ZEL Synth Firmware Updater.exe')

    wine "$exe" >/dev/null 2>&1 &
    updater=$!
    local window
    window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 90) || fail "$name: no window"
    sleep 2
    window_content "$window" "$shots/$name-ready.png"
    local lines
    lines=$(status_lines "$shots/$name-ready.png")
    [ "$lines" -eq 3 ] || fail "$name: $lines status lines before UPDATE, expected 3 (bootloader ready)"

    if [ "$name" = good ]; then
        timeout 60 wine "$exe" >/dev/null 2>&1 || true
        [ "$(xdotool search --onlyvisible --name 'ZEL Synth Firmware Updater' | wc -l)" -eq 1 ] || fail "a second start opened a window"
        kill -0 "$updater" 2>/dev/null || fail "the first instance ended after a second start"
    fi

    xdotool mousemove --window "$window" 510 185 click 1
    for _ in $(seq 100); do grep -q '\[-D\]' "$dir/calls.txt" 2>/dev/null && break; sleep 0.1; done
    grep -q "\[-D\]\[.*ZEL win $name.*ZEL_Main.dfu\]\[-R\]\[-v\]" "$dir/calls.txt" || fail "$name: no download with the image path as one argument"

    sleep 10 # the download, then the report five seconds after it
    window_content "$window" "$shots/$name-final.png"
    lines=$(status_lines "$shots/$name-final.png")
    [ "$lines" -eq "$expected" ] || fail "$name: $lines status lines at the end, expected $expected"

    kill "$updater" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    updater=""
}

run_update good 0 7   # ... "Firmware update complete." "Close the program." "Restart your unit."
run_update failed 1 6 # ... "Firmware update failed." (blank) "Restart the program."
echo "PASS: under Wine the Windows build detected the bootloader, wrote, and reported complete and failed"

#!/usr/bin/env bash
# The real program under a private X server: one window of 700 x 400 content, shown once;
# a second start opens no second window and leaves the first running.
# Usage: window_test.sh <updater executable> <screenshot directory>
set -euo pipefail
app=$1
shots=${2:-.}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"

first=""
cleanup() {
    [ -n "$first" ] && kill "$first" 2>/dev/null || true
    zel_stop_xvfb
}
trap cleanup EXIT
zel_start_xvfb

fail() { echo "FAIL: $*"; exit 1; }

"$app" --ignored-argument &
first=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared"

geometry=$(zel_wait_for_size "$window" 700x400) || fail "window content is $geometry, expected 700x400"

mkdir -p "$shots"
sleep 1
zel_screenshot "$shots/window.png" "$window"

# The second instance hands over to the first and ends without a window.
timeout 30 "$app" || fail "second instance did not end by itself (status $?)"
count=$(xdotool search --onlyvisible --name "ZEL Synth Firmware Updater" | wc -l)
[ "$count" -eq 1 ] || fail "$count windows after a second start"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"

echo "PASS: one 700x400 window; a second start opened none"

#!/usr/bin/env bash
# The real program under a private X server: one window of 700 x 400 content, shown once;
# a second start opens no second window and leaves the first running. Nothing is left
# behind once it has quit.
# Usage: window_test.sh <updater executable> <screenshot directory>
set -euo pipefail
app=$1
shots=${2:-.}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/app/status_panel.sh"

# The updater's private tool folders go in here (TMPDIR), so that leftovers can be seen.
work=$(mktemp -d -t zel-window-test.XXXXXX)
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
first=""
cleanup() {
    if [ -n "$first" ]; then
        kill "$first" 2>/dev/null || true
        zel_wait_until 60 eval '! kill -0 "$first" 2>/dev/null' || kill -9 "$first" 2>/dev/null || true
    fi
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
zel_start_xvfb

fail() { echo "FAIL: $*"; exit 1; }

"$app" --ignored-argument &
first=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120) || fail "no window appeared within 120 s"

geometry=$(zel_wait_for_size "$window" 700x400 120) || fail "window content is $geometry, expected 700x400"

# The picture once the window has painted its first status text. No firmware image lies
# beside this updater, so it waits and its reason line says so (nothing would be sent).
mkdir -p "$shots"
zel_wait_for_phase "$window" waiting-held 120 "$work/window.png" ||
    fail "the window never showed \"Waiting for connection...\" with the missing image's reason (it showed: $(zel_status_phase "$work/window.png"))"
zel_screenshot "$shots/window.png" "$window"

# The second instance hands over to the first and ends without a window.
timeout 120 "$app" || fail "second instance did not end by itself (status $?)"
count=$(xdotool search --onlyvisible --name "ZEL Synth Firmware Updater" | wc -l)
[ "$count" -eq 1 ] || fail "$count windows after a second start"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"

# Closed as the desktop closes it: nothing of the updater's stays.
kill -TERM "$first"
zel_wait_until 60 eval '! kill -0 "$first" 2>/dev/null' || fail "the updater did not quit on SIGTERM within 60 s"
first=""
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
zel_nothing_runs_under "$work" || fail "left running: $(zel_processes_under "$work")"

echo "PASS: one 700x400 window; a second start opened none; nothing left behind"

#!/usr/bin/env bash
# The real program under a private X server: one window of 700 x 400 content, shown once;
# a second start opens no second window, leaves the first running and brings it forward:
# mapped again when it was minimised (unmapped, as a window manager iconifies it) and put
# above a window that covered it. Nothing is left behind once it has quit.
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
cover=""
cleanup() {
    if [ -n "$cover" ]; then kill "$cover" 2>/dev/null || true; fi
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

# Minimised: a bare X server has no window manager to iconify it, so it is unmapped as one
# would. A second start maps it again.
mapped() { [[ "$(xwininfo -id "$window")" == *"Map State: IsViewable"* ]]; }
xdotool windowunmap "$window"
zel_wait_until 30 eval '! mapped' || fail "the window could not be unmapped"
timeout 120 "$app" || fail "second instance with the window minimised did not end with status 0 (status $?)"
zel_wait_until 30 mapped || fail "a second start left the minimised window unmapped"

# Under another window: a second start puts it on top. xwininfo lists the root's children
# from the top of the stack down.
xlogo -geometry 900x700+0+0 -title "covering window" &
cover=$!
cover_window=$(zel_wait_for_window "covering window" 60) || fail "the covering window did not appear"
position() { xwininfo -root -children | grep -n -- "^ *$(printf '0x%x' "$1") " | cut -d: -f1 || true; }
above() { [ "$(position "$1")" -lt "$(position "$2")" ]; }
zel_wait_until 30 above "$cover_window" "$window" || fail "the covering window never came above the updater's"
timeout 120 "$app" || fail "second instance with the window covered did not end with status 0 (status $?)"
zel_wait_until 30 above "$window" "$cover_window" || fail "a second start left the window under the covering one"
kill "$cover"
cover=""

# Each start above waited for its effect, so no raise is still on its way here.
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

echo "PASS: one 700x400 window; a second start opened none and brought it forward (minimised, covered); nothing left behind"

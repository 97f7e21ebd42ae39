#!/usr/bin/env bash
# The real program as a process: no display, started through PATH from another folder,
# and Ctrl+C / SIGTERM during a write. A fake dfu-util beside it logs where and how it ran.
# Usage: process_test.sh <updater executable> <make_dfuse_image>
set -euo pipefail
app=$1
maker=$2
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/app/status_panel.sh"
zel_status_route=bootloader

# Everything the test starts works in here, the tool's private folders too (TMPDIR), so that
# what is left behind can be found and removed.
work=$(mktemp -d -t zel-process-test.XXXXXX)
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
pid=""
cleanup() {
    # The download first (its own process group): without it the updater quits at once.
    [ -s "${stage:-}/download.pid" ] && kill -9 -- "-$(cat "$stage/download.pid")" 2>/dev/null || true
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null || true
        zel_wait_until 60 eval '! kill -0 "$pid" 2>/dev/null' || kill -9 "$pid" 2>/dev/null || true
    fi
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -n "${window:-}" ] && zel_window_shot "$window" "$work/at-failure.png" 2>/dev/null &&
        echo "the window then showed: $(zel_status_phase "$work/at-failure.png")"
    exit 1
}
ended() { ! kill -0 "$1" 2>/dev/null; }

# The staged updater, and a fake tool: the probe finds the bootloader and writes its upload
# file "-v" where it runs; the download hangs (as a long write does) until it is killed.
stage="$work/updater folder"
mkdir -p "$stage" "$work/bin" "$work/started from"
cp "$app" "$stage/"
exe="$stage/$(basename "$app")"
head -c 4096 /dev/urandom > "$work/firmware.bin"
"$maker" "$stage/ZEL_Main.dfu" --vid ffff --pid ffff --raw "$work/firmware.bin"
cat > "$stage/dfu-util" <<'TOOL'
#!/bin/sh
dir=$(dirname "$0")
echo "$PWD|$*" >> "$dir/calls.log"
case " $* " in
  *" -U "*) : > ./-v; echo "Device ID 1209:0001"; echo "Device DFU version 0110"; exit 0 ;;
  *" -D "*) echo $$ > "$dir/download.pid"; echo "Download	[====      ]  40%"; exec sleep 600 ;;
esac
TOOL
chmod +x "$stage/dfu-util"
ln -s "$exe" "$work/bin/zel-synth-firmware-updater"

# 1. No display: a clear message and a non-zero status, and nothing else runs (no probe).
for display in ":65000" "$work/no-such-socket:0"; do
    status=0
    message=$(DISPLAY=$display timeout 120 "$exe" 2>&1 >/dev/null) || status=$?
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [ "$status" -lt 128 ] || fail "no display ($display): status $status"
    echo "$message" | grep -q "no display" || fail "no display ($display): message was: $message"
    [ ! -f "$stage/calls.log" ] || fail "no display ($display): dfu-util ran"
done
echo "ok: without a display it says so and exits with status 1 before anything runs"

# 2. Started by its command name through PATH from another folder: the tool and the image
#    are found beside the real executable, and the tool runs in a private folder.
zel_start_xvfb
(cd "$work/started from" && PATH="$work/bin:$PATH" exec zel-synth-firmware-updater) &
pid=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120) || fail "no window appeared within 120 s"
# The first probe runs before the window shows; the next ones once a second.
zel_wait_until 60 test -s "$stage/calls.log" ||
    fail "started through PATH, the updater did not run dfu-util beside itself within 60 s (calls: $(cat "$stage/calls.log" 2>/dev/null))"
toolDir=$(head -n 1 "$stage/calls.log" | cut -d'|' -f1)
[ "$toolDir" != "$work/started from" ] && [ "$toolDir" != "$stage" ] || fail "dfu-util ran in $toolDir"
[ -d "$toolDir" ] || fail "the tool's folder $toolDir does not exist"
[ ! -e "$work/started from/-v" ] && [ ! -e "$stage/-v" ] || fail "the probe's upload file landed in a user's folder"
echo "ok: started through PATH it found its files; dfu-util ran in its own folder $toolDir"

# Outside a write, SIGTERM quits at once, and the tool's folder goes with the program.
kill -TERM "$pid"
zel_wait_until 60 ended "$pid" || fail "SIGTERM outside a write did not quit the updater within 60 s"
pid=""
[ ! -d "$toolDir" ] || fail "the tool's folder was left behind: $toolDir"
echo "ok: outside a write SIGTERM quits at once; the tool's folder is removed"

# 3. A write, then SIGTERM and Ctrl+C: the program asks instead of quitting, once, and the
#    write goes on. UPDATE sits at (510, 185) in the window; it is clicked once the window
#    says the bootloader is ready (the button is enabled in the same tick).
rm -f "$stage/calls.log"
"$exe" &
pid=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120) || fail "no window appeared within 120 s"
zel_wait_for_phase "$window" ready 120 "$work/window.png" || fail "the window never showed \"Device is now in Bootloader Mode.\""
xdotool mousemove --window "$window" 510 185 click 1
zel_wait_until 60 test -s "$stage/download.pid" ||
    fail "the click on UPDATE started no download within 60 s (the tool's runs: $(cat "$stage/calls.log"))"
tool=$(cat "$stage/download.pid")
quit_boxes() { xdotool search --onlyvisible --name "Firmware update in progress" 2>/dev/null | wc -l || true; }
kill -TERM "$pid"
zel_wait_until 60 eval '[ "$(quit_boxes)" -ge 1 ]' || fail "SIGTERM during the write opened no quit question within 60 s"
# Ctrl+C while the question is open is the same request: still one question, a while later.
kill -INT "$pid"
zel_wait_until 3 eval '[ "$(quit_boxes)" -ne 1 ]' && fail "$(quit_boxes) quit questions are open after Ctrl+C, expected one"
ended "$pid" && fail "a signal during the write ended the updater"
ended "$tool" && fail "a signal during the write ended dfu-util"
echo "ok: during a write SIGTERM asks, Ctrl+C does not ask again, the write goes on"

# Cancel keeps the write; once it has ended (the tool is stopped here), SIGTERM quits at
# once, and nothing of the updater's is left. Escape answers Cancel, as a user types it: to
# the box, which holds the keyboard focus.
xdotool key Escape
zel_wait_until 60 eval '[ "$(quit_boxes)" -eq 0 ]' || fail "Cancel did not close the quit question within 60 s"
ended "$pid" && fail "Cancel on the quit question ended the updater"
kill -9 -- "-$tool"
zel_wait_until 60 ended "$tool" || fail "the download (process $tool) could not be stopped"
kill -TERM "$pid"
zel_wait_until 60 ended "$pid" || fail "after the write SIGTERM did not quit the updater within 60 s"
pid=""
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
zel_nothing_runs_under "$work" || fail "left running: $(zel_processes_under "$work")"
echo "PASS: no display, started through PATH, SIGTERM outside a write, signals during a write, nothing left behind"

#!/usr/bin/env bash
# A write by the real program in a bare X server (no window manager):
# - the image lies in the user's own data folder ($XDG_DATA_HOME/zel-synth-firmware-updater),
#   not beside the updater, and is found there (Linux);
# - the quit question during the write has Cancel as its safe default, so Enter and Escape
#   keep the write running, and the window goes on working after each answer; only a click
#   on OK quits, and it does quit.
# A fake dfu-util beside the updater finds the bootloader and then writes for as long as it
# is let, keeping a copy of the image it was handed.
# Usage: quit_box_test.sh <updater executable> <make_dfuse_image> [screenshot directory]
set -euo pipefail
app=$1
maker=$2
shots=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    [ -s "$work/stage/download.pid" ] && kill -9 "$(cat "$work/stage/download.pid")" 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage="$work/stage"
mkdir -p "$stage"
cp "$app" "$stage/"
exe="$stage/$(basename "$app")"
head -c 4096 /dev/urandom > "$work/firmware.bin"
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/zel-synth-firmware-updater"
"$maker" "$XDG_DATA_HOME/zel-synth-firmware-updater/ZEL_Main.dfu" --vid ffff --pid ffff --raw "$work/firmware.bin"
cat > "$stage/dfu-util" <<'TOOL'
#!/bin/sh
dir=$(dirname "$0")
case " $* " in
  *" -U "*) : > ./-v; echo "Device ID 1209:0001"; echo "Device DFU version 0110"; exit 0 ;;
  *" -D "*)
    while [ "$1" != "-D" ]; do shift; done
    cp "$2" "$dir/written.dfu"
    echo $$ > "$dir/download.pid"; echo "Download	[====      ]  40%"; exec sleep 600 ;;
esac
TOOL
chmod +x "$stage/dfu-util"

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails saying WHAT.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    fail "waited ${seconds} s for $what"
}
box_count() { xdotool search --onlyvisible --name "^Firmware update in progress$" 2>/dev/null | wc -l || true; }
box_open() { [ "$(box_count)" -eq 1 ]; }
box_closed() { [ "$(box_count)" -eq 0 ]; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }

zel_start_xvfb
"$exe" &
pid=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared"
zel_wait_for_size "$window" 700x400 >/dev/null || fail "the window did not take its size"
# UPDATE sits at (510, 185) in the window; it takes a click once the bootloader is seen.
for _ in $(seq 60); do
    xdotool mousemove --window "$window" 510 185 click 1
    [ -s "$stage/download.pid" ] && break
    sleep 0.5
done
[ -s "$stage/download.pid" ] || fail "clicks on UPDATE started no download"
tool=$(cat "$stage/download.pid")
cmp -s "$stage/written.dfu" "$XDG_DATA_HOME/zel-synth-firmware-updater/ZEL_Main.dfu" ||
    fail "dfu-util was not handed the image from the user's data folder"
echo "ok: the image in \$XDG_DATA_HOME/zel-synth-firmware-updater was found and handed to dfu-util"

# ask SIGNAL: the signal raises the quit question; prints the box's window.
ask() {
    kill "-$1" "$pid"
    wait_until 30 "the quit question after SIG$1" box_open
    xdotool search --onlyvisible --name "^Firmware update in progress$" | head -n 1
}

# Enter and Escape answer Cancel: the box closes, and the updater and its write go on.
# Each round starts with a new signal, which the updater only hears while its message
# loop runs: a window frozen after the previous answer fails here.
round=0
for answer in Return Escape KP_Enter; do
    round=$((round + 1))
    signal=TERM
    [ $((round % 2)) -eq 0 ] && signal=INT
    box=$(ask "$signal")
    [ "$round" -eq 1 ] && [ -n "$shots" ] && { mkdir -p "$shots"; zel_screenshot "$shots/quit-question.png"; }
    # As a user types: to the window that has the keyboard focus, which the box takes.
    xdotool key "$answer"
    wait_until 30 "the quit question to close after $answer" box_closed
    alive "$pid" || fail "$answer in the quit question ended the updater"
    alive "$tool" || fail "$answer in the quit question ended the write"
    echo "ok: $answer in the quit question (raised by SIG$signal) keeps the write running"
done

# The window is drawn again where the box was: no stale picture of the box is left.
[ -n "$shots" ] && zel_screenshot "$shots/after-quit-question.png" "$window"

# A deliberate click on OK quits: the updater ends, and so does the write it started.
box=$(ask TERM)
read -r bx by bw bh < <(xdotool getwindowgeometry --shell "$box" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')
# OK is the first of the two buttons, in the left half of the box's button row.
xdotool mousemove --window "$box" $((bw / 2 - 45)) $((bh - 25)) click 1
wait_until 30 "the updater to quit after OK" gone "$pid"
wait "$pid" 2>/dev/null || true
pid=""
wait_until 30 "the write to end with the updater" gone "$tool"
echo "PASS: the quit question during a write: Enter and Escape keep writing, OK quits (bare X server, no window manager)"

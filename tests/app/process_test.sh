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

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    pkill -9 -f "$work/" 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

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
    message=$(DISPLAY=$display timeout 20 "$exe" 2>&1 >/dev/null) || status=$?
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
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared"
# The first probe runs before the window shows; the next ones once a second.
for _ in $(seq 100); do [ -s "$stage/calls.log" ] && break; sleep 0.1; done
[ -s "$stage/calls.log" ] || fail "started through PATH, the updater did not find dfu-util beside itself"
toolDir=$(head -n 1 "$stage/calls.log" | cut -d'|' -f1)
[ "$toolDir" != "$work/started from" ] && [ "$toolDir" != "$stage" ] || fail "dfu-util ran in $toolDir"
[ -d "$toolDir" ] || fail "the tool's folder $toolDir does not exist"
[ ! -e "$work/started from/-v" ] && [ ! -e "$stage/-v" ] || fail "the probe's upload file landed in a user's folder"
echo "ok: started through PATH it found its files; dfu-util ran in its own folder $toolDir"

# Outside a write, SIGTERM quits at once, and the tool's folder goes with the program.
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM outside a write did not quit the updater"
pid=""
[ ! -d "$toolDir" ] || fail "the tool's folder was left behind"
echo "ok: outside a write SIGTERM quits at once; the tool's folder is removed"

# 3. A write, then SIGTERM and Ctrl+C: the program asks instead of quitting, once, and the
#    write goes on. UPDATE sits at (510, 185) in the window.
"$exe" &
pid=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared"
sleep 1
xdotool mousemove --window "$window" 510 185 click 1
for _ in $(seq 100); do [ -s "$stage/download.pid" ] && break; sleep 0.1; done
tool=$(cat "$stage/download.pid" 2>/dev/null || true)
[ -n "$tool" ] || fail "the click on UPDATE started no download"
kill -TERM "$pid"
sleep 1
kill -INT "$pid"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a signal during the write ended the updater"
kill -0 "$tool" 2>/dev/null || fail "a signal during the write ended dfu-util"
boxes=$(xdotool search --onlyvisible --name "Firmware update in progress" 2>/dev/null | wc -l || true)
[ "$boxes" -eq 1 ] || fail "$boxes quit questions are open, expected one"
echo "PASS: no display, started through PATH, SIGTERM outside a write, signals during a write"

#!/usr/bin/env bash
# A whole update with no instrument on the desk: the real updater, staged in a fresh folder
# (with a space in its path) beside a dfu-util wrapper that runs Debian's dfu-util on the
# simulated bootloader, and beside a demonstration image made for the simulated device.
#
# By default the update starts from the instrument: the updater loads a stand-in ALSA
# library whose sequencer holds a virtual ZEL Synth; the synth is plugged in a moment after
# the start, takes the updater's bootloader request through the updater's real MIDI code and
# restarts as the simulated bootloader. With --route bootloader the bootloader is on the bus
# from the start and no MIDI is involved.
#
# On a desktop, click UPDATE and watch. With no display (or --headless), the script starts
# its own Xvfb, clicks UPDATE itself and saves a screenshot of each phase: waiting, entering,
# ready, focus (after Tab, UPDATE ringed), writing, then complete or failed (the bootloader
# route has no entering).
#
#   scripts/demo.sh [--route midi|bootloader] [--pace slow|normal|fast]
#                   [--outcome good|reset-gone|write-error|refused|absent]
#                   [--headless] [--screenshots DIR] [--no-build] [--build-dir DIR]
#
# --pace sets how fast the device writes and (on the MIDI route) how long the synth takes to
# restart: 8 s slow, 4 s normal, 3 s fast. Without a display of its own the script holds the
# synth's restart and the write in the test bed until it has the picture of that phase, so
# a busy machine does not lose it. --outcome absent: neither instrument nor bootloader ever
# comes; the updater waits. --outcome refused: the image is made for another device, so the
# updater refuses it before anything happens: it sends the synth no request (on the
# bootloader route it does not offer UPDATE), keeps waiting and names the file's fault; the
# screenshot is "refused".
#
# The wrapper only ever talks to the simulated bootloader, the stand-in sequencer only
# holds the virtual synth, and the demonstration image is never staged beside a build meant
# for users. The updater runs with a single-instance lock of its own
# (tests/app/private_instance.sh), so an updater already running does not stop it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

route=midi
pace=normal
outcome=good
headless=0
build=1
build_dir="$root/build"
shots=""

while [ $# -gt 0 ]; do
    case "$1" in
        --route) route=$2; shift 2 ;;
        --pace) pace=$2; shift 2 ;;
        --outcome) outcome=$2; shift 2 ;;
        --headless) headless=1; shift ;;
        --screenshots) shots=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --build-dir) build_dir=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) echo "unknown option: $1 (see --help)" >&2; exit 64 ;;
    esac
done

case "$route" in
    midi | bootloader) ;;
    *) echo "--route is midi or bootloader" >&2; exit 64 ;;
esac
case "$pace" in
    slow) poll_ms=120; restart_ms=8000 ;;
    normal) poll_ms=40; restart_ms=4000 ;;
    fast) poll_ms=5; restart_ms=3000 ;;
    *) echo "--pace is slow, normal or fast" >&2; exit 64 ;;
esac
case "$outcome" in
    good | reset-gone | write-error | refused | absent) ;;
    *) echo "--outcome is good, reset-gone, write-error, refused or absent" >&2; exit 64 ;;
esac

# With no display to watch, the script takes the pictures itself, and the short phases are
# held for it.
unattended=0
{ [ "$headless" -eq 1 ] || [ -z "${DISPLAY:-}" ]; } && unattended=1
restart_delay=$restart_ms
[ "$unattended" -eq 1 ] && restart_delay=held

if [ "$build" -eq 1 ]; then
    "$root/scripts/install-deps.sh" test
    "$root/scripts/build.sh" "$build_dir"
fi

# shellcheck source=../tests/app/stage.sh
source "$root/tests/app/stage.sh"
app=$(find "$build_dir/ZELSynthFirmwareUpdater_artefacts" -type f -name 'ZEL Synth Firmware Updater' 2>/dev/null | head -n 1)
[ -n "$app" ] || { echo "build the project first (no updater in $build_dir)" >&2; exit 66; }
zel_read_build_settings "$build_dir" || exit 66

# The staging folder: the updater, the wrapper as its dfu-util, the simulated device.
stage="$(mktemp -d -t zel-demo.XXXXXX)/ZEL demo"
zel_stage "$build_dir" "$app" "$stage" || exit 66
device=$zel_device

{
    echo "vendor=$zel_vendor"
    echo "product=$zel_product"
    echo "poll_timeout_ms=$poll_ms"
    [ "$unattended" -eq 1 ] && echo "hold_at_block=20"
    case "$outcome" in
        reset-gone) echo "reset_result=not_found" ;;
        write-error) echo "write_error_block=40" ;;
        absent) [ "$route" = bootloader ] && echo "devices=0" ;;
    esac
} > "$device/sim.conf"

# The demonstration image: 64 KiB of firmware with a DFU suffix naming the simulated device
# (or, to show a refused image, another one).
if [ "$outcome" = refused ]; then
    zel_make_image "$build_dir" "$stage" 65536 0483 df11
else
    zel_make_image "$build_dir" "$stage" 65536
fi

# The MIDI side: the stand-in sequencer. On the MIDI route it holds the virtual synth, not
# plugged in yet; on the bootloader route only "Midi Through".
midi="$stage/virtual-synth/midi"
alsa_lib=$(zel_alsa_lib_dir "$build_dir")
if [ "$route" = midi ]; then
    launch=("$zel_virtual_synth" "$stage/virtual-synth" --lib-dir "$alsa_lib" --usb-dir "$device" --unplugged
            --request "$zel_request" --delay-ms "$restart_delay" -- "$zel_staged_app")
else
    mkdir -p "$midi"
    echo "Midi Through | Midi Through Port-0" > "$midi/ports.conf"
    launch=(env ZEL_MIDI_SIM_DIR="$midi" ZEL_SIM_DIR="$device" LD_LIBRARY_PATH="$alsa_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
            "$zel_staged_app")
fi

plug_in_synth() { # its port joins the sequencer's list in one go
    { cat "$midi/ports.conf"; echo "ZEL Synth | ZEL Synth MIDI 1"; } > "$midi/ports.conf.new"
    mv "$midi/ports.conf.new" "$midi/ports.conf"
}

start_updater() { # in the background, with a single-instance lock of its own; sets updater
    "$root/tests/app/private_instance.sh" "${launch[@]}" >"$stage/updater.log" 2>&1 &
    updater=$!
}

report() {
    [ "$outcome" = absent ] && return 0
    if [ "$outcome" = refused ] && [ "$route" = midi ]; then
        if [ -s "$midi/received" ]; then
            echo "The instrument received: $(cat "$midi/received")"
        else
            echo "The instrument received nothing."
        fi
    fi
    if cmp -s "$stage/firmware.bin" "$device/flash.bin"; then
        echo "The simulated flash now holds the image."
    else
        echo "The simulated flash does not hold the image."
    fi
}

updater=""
if [ "$unattended" -eq 0 ]; then
    echo "Staged in: $stage"
    echo "When the updater shows \"Device is now in Bootloader Mode.\", click UPDATE; close it when it is done."
    start_updater
    if [ "$route" = midi ] && [ "$outcome" != absent ]; then
        sleep 3 # the updater waiting for the instrument, for a moment
        plug_in_synth
        echo "The virtual ZEL Synth is plugged in: the updater sends it the bootloader request."
    fi
    wait "$updater" || true
    report
    exit 0
fi

# No display, or --headless: our own X server, our own click, a screenshot of each phase.
# shellcheck source=../tests/support/xvfb.sh
source "$root/tests/support/xvfb.sh"
# shellcheck source=../tests/app/status_panel.sh
source "$root/tests/app/status_panel.sh"
zel_status_route=$route
shots=${shots:-"$stage/screenshots"}
mkdir -p "$shots"
finished=0
cleanup() {
    rm -f "$device/hold"
    if [ -n "$updater" ]; then
        kill "$updater" 2>/dev/null || true
        zel_wait_until 60 eval '! kill -0 "$updater" 2>/dev/null' || kill -9 "$updater" 2>/dev/null || true
    fi
    zel_stop_xvfb
    # The staging folder goes once all went well and the pictures are elsewhere; after a
    # failure it stays, with the window's last picture.
    case "$shots" in "$stage"/*) ;; *) [ "$finished" -eq 1 ] && rm -rf "$(dirname "$stage")" ;; esac
    return 0
}
trap cleanup EXIT
zel_start_xvfb

start_updater
no_window() { # what the updater (and whatever started it) said, and whether it still runs
    if kill -0 "$updater" 2>/dev/null; then
        echo "the updater showed no window within 120 s; it still runs; it said: $(tail -c 1500 "$stage/updater.log")" >&2
        # Where it is stuck, for whoever reads this (gdb comes with the development tools).
        local pid
        for pid in $(pgrep -f -- "$zel_staged_app" || true); do
            command -v gdb >/dev/null 2>&1 && timeout 60 gdb -batch -p "$pid" -ex "thread apply all bt 12" 2>/dev/null |
                grep -E '^(Thread|#)' | head -n 60 >&2 || true
        done
    else
        wait "$updater" && status=0 || status=$?
        echo "the updater ended (status $status) without a window; it said: $(tail -c 1500 "$stage/updater.log")" >&2
        updater=""
    fi
    exit 1
}
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120 "$updater") || no_window
zel_phase_clock=$(date +%s%N)
shot="$stage/window.png"
keep() { cp "$shot" "$shots/$1.png"; }
expect() { # expect PHASE SECONDS: waits for the window to show it
    zel_wait_for_phase "$window" "$1" "$2" "$shot" || { echo "the window did not show \"$1\" (see $shot)" >&2; exit 1; }
}
log_has() { grep -q "$1" "$device/log" 2>/dev/null; }
probe_runs() { cat "$device/runs" 2>/dev/null || echo 0; }

echo "The window shows:"
if [ "$outcome" = refused ]; then
    # The image is checked at the start and once a second: with the synth plugged in (or its
    # bootloader on the bus) the window keeps waiting, with the reason, and nothing is sent.
    [ "$route" = midi ] && plug_in_synth && echo "  (the virtual ZEL Synth is plugged in)"
    expect waiting-held 20
    # A couple of the once-a-second checks of the image, after the first look at the bus
    # (while waiting, the bus is looked at again only when a USB device arrives).
    zel_wait_until 120 eval '[ "$(probe_runs)" -ge 1 ]' || { echo "the updater never looked at the bus" >&2; exit 1; }
    sleep 2.5
    zel_window_shot "$window" "$shot"
    [ "$(zel_status_phase "$shot")" = waiting-held ] || { echo "the window left waiting (see $shot)" >&2; exit 1; }
    keep refused
    report
    echo "Screenshots: $shots"
    finished=1
    exit 0
fi
if [ "$route" = midi ] || [ "$outcome" = absent ]; then
    expect "waiting|waiting-held" 120 # the hint joins after 10 s with nothing found
    # A moment of waiting (the first look at the bus, the list scanned 25 times a second),
    # before the synth comes; the bus is looked at again only when a USB device arrives.
    zel_wait_until 120 eval '[ "$(probe_runs)" -ge 1 ]' || { echo "the updater never looked at the bus" >&2; exit 1; }
    sleep 2
    zel_window_shot "$window" "$shot"
    # After 10 s with nothing found the reason line adds its hint: still waiting.
    zel_shows_waiting "$shot" || { echo "the window left waiting on its own (see $shot)" >&2; exit 1; }
    keep waiting
fi
if [ "$outcome" = absent ]; then
    echo "Screenshots: $shots"
    finished=1
    exit 0
fi

if [ "$route" = midi ]; then
    plug_in_synth
    echo "  (the virtual ZEL Synth is plugged in)"
    expect entering 50
    # The picture of this phase shows the countdown running: a couple of seconds gone (the
    # synth's restart is held meanwhile).
    first=$(zel_bar_fill "$shot")
    countdown_shown() {
        zel_window_shot "$window" "$shot"
        [ "$(zel_status_phase "$shot")" = entering ] && [ "$(zel_bar_fill "$shot")" -le $((first - 19)) ]
    }
    zel_wait_until 30 countdown_shown || true # on a very slow machine, any picture of the phase
    [ "$(zel_status_phase "$shot")" = entering ] || { echo "the window left entering while the restart was held (see $shot)" >&2; exit 1; }
    keep entering
    "$zel_virtual_synth" "$stage/virtual-synth" --release || { echo "the synth's restart could not be released" >&2; exit 1; }
fi

expect ready 120
keep ready

# The keyboard: Tab until UPDATE wears the focus ring (the list comes first where it is
# enabled), for the picture; then the click as before.
xdotool mousemove --window "$window" 680 390
update_ringed() { zel_window_shot "$window" "$shot" && zel_update_ringed "$shot"; }
ringed=0
for _ in 1 2 3; do
    xdotool key Tab
    zel_wait_until 30 update_ringed && { ringed=1; break; }
done
[ "$ringed" -eq 1 ] || { echo "Tab did not bring the focus ring to UPDATE (see $shot)" >&2; exit 1; }
keep focus

# The write is held at its twentieth block until the picture of it is taken.
: > "$device/hold"
xdotool mousemove --window "$window" 510 185 click 1

expect writing 120
zel_wait_until 120 log_has "held at block" || { echo "the write never reached its twentieth block" >&2; exit 1; }
zel_window_shot "$window" "$shot"
keep writing
rm -f "$device/hold"

final=complete
[ "$outcome" = write-error ] && final=failed
expect "$final" 300 # the final report comes five seconds after the end of the write
keep "$final"

report
echo "Screenshots: $shots"
finished=1

#!/usr/bin/env bash
# The bootloader found by its USB arrival, through the real updater: its watch is pointed at
# the virtual synth's bus folder (ZEL_USB_DEVICE_FOLDER), where the simulated bootloader's
# arrival makes a node BUS/001/NNN as Linux makes one in /dev/bus/usb. The probes are
# counted by the stand-in libusb (the file "runs": one per dfu-util run). One case a run:
#
#   case             what is done                                  what must come of it
#   plugged-while-   no instrument port; once the first probe has  ready, after exactly two runs:
#   waiting          run, the bootloader plugged in with its node  the arrival's probe found it
#   nothing-arrives  no instrument port, nothing plugged in, for   one run only (the first probe)
#                    30 s
#   unwatched        no bus folder to watch; nothing plugged in,   the second run comes by the slow
#                    then the bootloader plugged in without a      timer, not within 9 s of the
#                    node                                          first; then ready
#   never-released   the synth takes the request, its restart is   61 runs (the first probe and 60
#                    held and never released                       counted ones), "Cannot enter
#                                                                  Bootloader Mode."
#   arrival-after-   the same, the 61st run (the 60th counted      ready after exactly 62 runs: the
#   last-probe       probe) held going; meanwhile the restart is   arrival's probe, beyond the 60
#                    released (present, with its node)             counted ones
#
# The last case cannot hang on the machine's speed: no probe tick starts a run after the
# 60th, so only the arrival's probe can find the bootloader, and the held run is ended by the
# updater's own limit on a run's time, whenever the node was seen.
#
# Usage: usb_arrival_test.sh <updater executable> <build directory> <case> [screenshot directory]
# Run it through private_instance.sh.
set -euo pipefail
app=$1
build=$2
case_name=$3
shots=${4:-"$build/screenshots"}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/app/status_panel.sh"
# shellcheck source=./stage.sh
source "$here/app/stage.sh"

case "$case_name" in
    plugged-while-waiting | nothing-arrives | unwatched | never-released | arrival-after-last-probe) ;;
    *) echo "unknown case '$case_name'" >&2; exit 2 ;;
esac

zel_read_build_settings "$build"
work=$(mktemp -d -t zel-arrival.XXXXXX)
updater=""
cleanup() {
    rm -f "${device:-/nonexistent}/hold"
    [ -n "$updater" ] && kill -9 "$updater" 2>/dev/null || true
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots" "$work/tmp"
shot="$work/window.png"
fail() {
    echo "FAIL ($case_name): $*"
    [ -f "$shot" ] && cp "$shot" "$shots/arrival-$case_name-at-failure.png" && echo "the window at that moment: $shots/arrival-$case_name-at-failure.png"
    [ -f "$work/synth/midi/instrument.log" ] && echo "the synth's log: $(cat "$work/synth/midi/instrument.log")"
    echo "the bus: $(cd "$bus" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')"
    exit 1
}

stage="$work/ZEL arrival $case_name"
zel_stage "$build" "$app" "$stage"
device=$zel_device
bus="$work/synth/bus"
zel_make_image "$build" "$stage" 65536
printf 'vendor=%s\nproduct=%s\npoll_timeout_ms=5\n' "$zel_vendor" "$zel_product" > "$device/sim.conf"
runs() { cat "$device/runs" 2>/dev/null || echo 0; }
runs_at_least() { [ "$(runs)" -ge "$1" ]; }
expect_phase() { # PHASE SECONDS
    zel_wait_for_phase "$window" "$1" "$2" "$shot" || fail "the window never showed the $1 phase (it shows $(zel_status_phase "$shot"))"
}
start_updater_with_synth() { # [SYNTH OPTIONS...] [-- ENVIRONMENT ASSIGNMENTS...]
    zel_start_with_synth "$build" "$work" "$device" "$@"
    updater=$zel_updater
    window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared ($(cat "$work/updater.log"))"
}

zel_start_xvfb

case "$case_name" in
    plugged-while-waiting)
        # No instrument port: the text of a unit already in its bootloader.
        zel_status_route=bootloader
        start_updater_with_synth --unplugged
        zel_wait_until 30 runs_at_least 1 || fail "no first probe"
        expect_phase waiting 30
        [ "$(runs)" -eq 1 ] || fail "$(runs) probe runs before anything arrived"
        "$zel_plug_bootloader" "$device" "$bus"
        expect_phase ready 60
        # Once the bootloader is seen nothing probes any more: this is the count it was found at.
        [ "$(runs)" -eq 2 ] || fail "ready after $(runs) probe runs, not by the arrival's probe alone"
        echo "PASS ($case_name): the bootloader plugged in was found by the probe its arrival started (run 2 of 2)"
        ;;

    nothing-arrives)
        zel_status_route=bootloader
        start_updater_with_synth --unplugged
        zel_wait_until 30 runs_at_least 1 || fail "no first probe"
        # Thirty seconds of waiting are the measurement itself: no second run may come.
        another_run() { runs_at_least 2; }
        ! zel_wait_until 30 another_run || fail "a probe ran although nothing arrived ($(runs) runs)"
        zel_window_shot "$window" "$shot"
        zel_shows_waiting "$shot" || fail "the window left waiting: $(zel_status_phase "$shot")"
        echo "PASS ($case_name): 30 s of waiting with nothing arriving, one probe run"
        ;;

    unwatched)
        # The watch's folder is not there: the updater cannot watch and probes on a timer.
        zel_status_route=bootloader
        start_updater_with_synth --unplugged -- ZEL_USB_DEVICE_FOLDER="$work/no-such-bus"
        zel_wait_until 30 runs_at_least 1 || fail "no first probe"
        # The file's time first: still one run after it, so it is the first run's.
        first_at=$(stat -c %.3Y "$device/runs" | tr -d .)
        [ "$(runs)" -eq 1 ] || fail "$(runs) probe runs at the first look"
        zel_wait_until 60 runs_at_least 2 || fail "no second probe within 60 s"
        second_at=$(stat -c %.3Y "$device/runs" | tr -d .)
        gap=$((second_at - first_at))
        echo "  the second probe ran $gap ms after the first"
        # A busy machine makes the timer late, never early.
        [ "$gap" -ge 9000 ] || fail "the second probe ran $gap ms after the first: not on the slow timer"
        "$zel_plug_bootloader" "$device"
        expect_phase ready 60
        echo "PASS ($case_name): with no bus to watch, the probes came $gap ms apart; the bootloader plugged in was found"
        ;;

    never-released | arrival-after-last-probe)
        zel_status_route=midi
        if [ "$case_name" = arrival-after-last-probe ]; then
            echo "hold_at_run=61" >> "$device/sim.conf"
            : > "$device/hold"
        fi
        start_updater_with_synth --delay-ms held
        expect_phase entering 60
        if [ "$case_name" = never-released ]; then
            expect_phase cannot-enter 180
            [ "$(runs)" -eq 61 ] || fail "the update ended after $(runs) probe runs, not after the first and 60 counted ones"
            [ -z "$(find "$bus" -type f)" ] || fail "a node appeared on the bus although the restart was never released"
            echo "PASS ($case_name): 60 counted probes after the request, then \"Cannot enter Bootloader Mode.\""
        else
            zel_wait_until 120 runs_at_least 61 || fail "only $(runs) probe runs in 120 s after the request"
            [ "$(runs)" -eq 61 ] || fail "$(runs) probe runs: the 61st was not held"
            # The 60th counted probe is going; no tick starts another after it.
            "$zel_virtual_synth" "$work/synth" --release || fail "the synth's restart could not be released"
            expect_phase ready 60
            [ "$(runs)" -eq 62 ] || fail "ready after $(runs) probe runs, not at the arrival's (the 62nd)"
            echo "PASS ($case_name): the bootloader that arrived after the 60th counted probe was found by its arrival's probe (run 62)"
        fi
        ;;
esac
cp "$shot" "$shots/arrival-$case_name.png"

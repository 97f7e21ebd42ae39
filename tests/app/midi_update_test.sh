#!/usr/bin/env bash
# The whole update through the platform's own MIDI code, on the virtual ZEL Synth: the real
# updater, staged in a fresh folder (a path with a space) beside the dfu-util wrapper on the
# simulated bootloader and a firmware image with its DFU suffix, loads the stand-in
# libasound.so.2, so JUCE's ALSA code lists the synth's port, opens it and sends it the
# bootloader request of this build; the synth then leaves the MIDI ports and comes back as
# the simulated bootloader. What the window shows is read from screenshots
# (status_panel.sh). One case a run:
#
#   case           the synth                           the window goes through
#   present        listed when the updater starts      entering, ready, UPDATE, writing, complete
#   plugged-later  plugged in 3 s after the start      waiting, entering, ready, UPDATE, writing, complete
#   ignored        takes the request, never restarts   entering with its countdown, cannot-enter (60 probes)
#
# Every case: exactly one request, byte for byte, at the synth's port and nothing at
# "Midi Through". The updates: the simulated flash holds the image, the synth restarted once.
#
# Usage: midi_update_test.sh <updater executable> <build directory> <case> [screenshot directory]
# Run it through private_instance.sh when another updater may be running on the machine.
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

fail() {
    echo "FAIL ($case_name): $*"
    [ -f "${shot:-}" ] && cp "$shot" "$shots/midi-$case_name-at-failure.png" && echo "the window at that moment: $shots/midi-$case_name-at-failure.png"
    exit 1
}

#            synth options  plugged in later  final phase
case "$case_name" in
    present)       synth_options=();           plug_later=0; final=complete ;;
    plugged-later) synth_options=(--unplugged); plug_later=1; final=complete ;;
    ignored)       synth_options=(--ignores);   plug_later=0; final=cannot-enter ;;
    *) echo "unknown case '$case_name' (present, plugged-later, ignored)" >&2; exit 2 ;;
esac

zel_read_build_settings "$build"
work=$(mktemp -d -t zel-midi-update.XXXXXX)
updater=""
cleanup() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

zel_stage "$build" "$app" "$work/ZEL e2e $case_name"
stage="$work/ZEL e2e $case_name"
zel_make_image "$build" "$stage" 65536
printf 'vendor=%s\nproduct=%s\npoll_timeout_ms=5\n' "$zel_vendor" "$zel_product" > "$zel_device/sim.conf"
midi="$work/synth/midi"
mkdir -p "$shots"
shot="$work/window.png"
keep() { cp "$shot" "$shots/midi-$case_name-$1.png"; }

zel_start_xvfb
# 3 s from the request to the bootloader, so that the entering phase lasts long enough to
# be seen in a screenshot on a busy machine too.
"$zel_virtual_synth" "$work/synth" --lib-dir "$(zel_alsa_lib_dir "$build")" --request "$zel_request" \
    --delay-ms 3000 --usb-dir "$zel_device" "${synth_options[@]}" -- "$zel_staged_app" >"$work/updater.log" 2>&1 &
updater=$!
zel_phase_clock=$(date +%s%N) # the phases are timed from the start
if ! window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60); then
    kill -0 "$updater" 2>/dev/null || fail "the updater ended without a window; its output: $(cat "$work/updater.log")"
    fail "no window appeared within 60 s (DISPLAY $DISPLAY; updater output: $(cat "$work/updater.log"))"
fi
echo "updater started; the window shows:"

if [ "$plug_later" -eq 1 ]; then
    zel_wait_for_phase "$window" waiting 20 "$shot" || fail "the window does not show the waiting text"
    keep waiting
    # The updater scans 26 times a second: 3 s without the synth are some 78 scans, none sending.
    sleep 3
    zel_window_shot "$window" "$shot"
    [ "$(zel_status_phase "$shot")" = waiting ] || fail "without the synth, the window left waiting: $(zel_status_phase "$shot")"
    [ ! -s "$midi/received" ] || fail "something was sent before the synth was plugged in: $(cat "$midi/received")"
    # Plugged in: the port's line appears in the sequencer's list, in one go.
    { cat "$midi/ports.conf"; echo "ZEL Synth | ZEL Synth MIDI 1"; } > "$midi/ports.conf.new"
    mv "$midi/ports.conf.new" "$midi/ports.conf"
    echo "  synth plugged in"
fi

zel_wait_for_phase "$window" entering 20 "$shot" || fail "the window never showed \"Entering Bootloader Mode...\""
keep entering
[ -s "$midi/received" ] || fail "the window shows entering, but the synth received nothing"

if [ "$final" = cannot-enter ]; then
    # The countdown: the bar empties as the probe ticks run out, once a second.
    first=$(zel_bar_fill "$shot")
    emptied=0
    for _ in $(seq 100); do
        zel_window_shot "$window" "$shot"
        [ "$(zel_bar_fill "$shot")" -lt $((first - 10)) ] && { emptied=1; break; }
        sleep 0.1
    done
    [ "$emptied" -eq 1 ] || fail "the countdown bar did not empty ($first filled pixels at first)"
    keep countdown
    zel_wait_for_phase "$window" cannot-enter 100 "$shot" || fail "the window never showed \"Cannot enter Bootloader Mode.\""
    keep cannot-enter
    [ ! -e "$zel_device/flash.bin" ] || fail "something was written although the bootloader never appeared"
else
    zel_wait_for_phase "$window" ready 20 "$shot" || fail "the window never showed \"Device is now in Bootloader Mode.\""
    keep ready
    xdotool mousemove --window "$window" 510 185 click 1
    zel_wait_for_phase "$window" writing 20 "$shot" || fail "no writing after the click on UPDATE"
    keep writing
    zel_wait_for_phase "$window" complete 60 "$shot" || fail "the window never showed \"Firmware update complete.\""
    keep complete
    cmp -s "$stage/firmware.bin" "$zel_device/flash.bin" || fail "the simulated flash does not hold the image"
    [ "$(grep -c 'restarts into the bootloader' "$midi/instrument.log")" -eq 1 ] ||
        fail "the synth did not restart exactly once: $(cat "$midi/instrument.log" 2>/dev/null)"
    ! grep -q '^ZEL Synth' "$midi/ports.conf" || fail "the synth's port is still listed after its restart"
fi

# At the end (so a request sent late counts too): one request, at the synth, byte for byte.
expected="ZEL Synth|ZEL Synth MIDI 1|$zel_request"
[ "$(cat "$midi/received")" = "$expected" ] ||
    fail "the MIDI ports received, one message a line:
$(cat "$midi/received")
expected exactly:
$expected"

echo "PASS ($case_name): one request ($zel_request) at the synth's port and none elsewhere; the window reached $final"

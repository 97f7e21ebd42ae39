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
#   plugged-later  plugged in after 10 s of waiting     waiting, entering, ready, UPDATE, writing, complete
#   ignored        takes the request, never restarts   entering with its countdown, cannot-enter (60 probes)
#
# Every case: exactly one request, byte for byte, at the synth's port and nothing at
# "Midi Through". The updates: the simulated flash holds the image, the synth restarted once.
# The short phases are held in the test bed until the test has seen them, whatever the
# machine's load: the synth's restart until the window has shown "Entering Bootloader
# Mode...", the write (at its eighth block) until the window has shown it in progress.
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
# Everything the test starts works in here, the updater's private tool folder too (TMPDIR).
work=$(mktemp -d -t zel-midi-update.XXXXXX)
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
updater=""
cleanup() {
    rm -f "${zel_device:-/nonexistent}/hold"
    if [ -n "$updater" ]; then
        kill "$updater" 2>/dev/null || true
        zel_wait_until 60 eval '! kill -0 "$updater" 2>/dev/null' || kill -9 "$updater" 2>/dev/null || true
    fi
    zel_end_processes_under "$work"
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

zel_stage "$build" "$app" "$work/ZEL e2e $case_name"
stage="$work/ZEL e2e $case_name"
zel_make_image "$build" "$stage" 65536
printf 'vendor=%s\nproduct=%s\npoll_timeout_ms=5\nhold_at_block=8\n' "$zel_vendor" "$zel_product" > "$zel_device/sim.conf"
midi="$work/synth/midi"
mkdir -p "$shots"
shot="$work/window.png"
keep() { cp "$shot" "$shots/midi-$case_name-$1.png"; }
probe_runs() { cat "$zel_device/runs" 2>/dev/null || echo 0; }

zel_start_xvfb
# The synth's restart is held until the window has shown the entering phase.
"$zel_virtual_synth" "$work/synth" --lib-dir "$(zel_alsa_lib_dir "$build")" --request "$zel_request" \
    --delay-ms held --usb-dir "$zel_device" "${synth_options[@]}" -- "$zel_staged_app" >"$work/updater.log" 2>&1 &
updater=$!
zel_phase_clock=$(date +%s%N) # the phases are timed from the start
if ! window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 120); then
    kill -0 "$updater" 2>/dev/null || fail "the updater ended without a window; its output: $(cat "$work/updater.log")"
    fail "no window appeared within 120 s (DISPLAY $DISPLAY; updater output: $(cat "$work/updater.log"))"
fi
echo "updater started; the window shows:"

if [ "$plug_later" -eq 1 ]; then
    # After 10 s with nothing found the reason line adds its hint (a busy machine may paint
    # that late): still waiting.
    zel_wait_for_phase "$window" "waiting|waiting-held" 120 "$shot" || fail "the window does not show the waiting text"
    keep waiting
    # Ten seconds without the synth (the reason line's hint says so; some 250 scans of the
    # MIDI outputs in between), nothing sent. The updater watches the synth's bus folder, and
    # nothing arrived there: its first probe is its only one.
    zel_wait_for_phase "$window" waiting-held 120 "$shot" || fail "no hint after waiting without the synth"
    [ "$(probe_runs)" -eq 1 ] || fail "the updater ran dfu-util $(probe_runs) times while waiting with nothing arriving, expected once"
    [ ! -s "$midi/received" ] || fail "something was sent before the synth was plugged in: $(cat "$midi/received")"
    # Plugged in: the port's line appears in the sequencer's list, in one go.
    { cat "$midi/ports.conf"; echo "ZEL Synth | ZEL Synth MIDI 1"; } > "$midi/ports.conf.new"
    mv "$midi/ports.conf.new" "$midi/ports.conf"
    echo "  synth plugged in"
fi

zel_wait_for_phase "$window" entering 50 "$shot" || fail "the window never showed \"Entering Bootloader Mode...\""
keep entering
[ -s "$midi/received" ] || fail "the window shows entering, but the synth received nothing"

if [ "$final" = cannot-enter ]; then
    # The countdown: the bar empties as the probe ticks run out, once a second.
    first=$(zel_bar_fill "$shot")
    bar_emptied() { zel_window_shot "$window" "$shot" && [ "$(zel_bar_fill "$shot")" -lt $((first - 10)) ]; }
    zel_wait_until 50 bar_emptied || fail "the countdown bar did not empty ($first filled pixels at first, $(zel_bar_fill "$shot") 50 s later)"
    keep countdown
    zel_wait_for_phase "$window" cannot-enter 180 "$shot" || fail "the window never showed \"Cannot enter Bootloader Mode.\""
    keep cannot-enter
    [ ! -e "$zel_device/flash.bin" ] || fail "something was written although the bootloader never appeared"
else
    "$zel_virtual_synth" "$work/synth" --release || fail "the synth's restart could not be released"
    zel_wait_for_phase "$window" ready 120 "$shot" || fail "the window never showed \"Device is now in Bootloader Mode.\""
    keep ready
    # The write is held at its eighth block until the window has shown it in progress.
    : > "$zel_device/hold"
    xdotool mousemove --window "$window" 510 185 click 1
    zel_wait_for_phase "$window" writing 120 "$shot" || fail "no writing after the click on UPDATE"
    keep writing
    rm -f "$zel_device/hold"
    zel_wait_for_phase "$window" complete 180 "$shot" || fail "the window never showed \"Firmware update complete.\""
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

# The updater quits as a user closes it, and leaves nothing behind.
kill -TERM "$updater"
zel_wait_until 60 eval '! kill -0 "$updater" 2>/dev/null' || fail "the updater did not quit on SIGTERM within 60 s"
updater=""
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
zel_nothing_runs_under "$work" || fail "left running: $(zel_processes_under "$work")"

echo "PASS ($case_name): one request ($zel_request) at the synth's port and none elsewhere; the window reached $final; nothing left behind"

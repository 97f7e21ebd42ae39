#!/usr/bin/env bash
# The image is checked before the instrument is sent into its bootloader, in the real
# program on the virtual ZEL Synth: the updater, staged beside the dfu-util wrapper on the
# simulated bootloader, finds the synth's port through JUCE's ALSA code on the stand-in
# libasound.so.2, but with a missing, damaged or foreign ZEL_Main.dfu it sends nothing: the
# synth's port receives no request, the window keeps "Waiting for connection..." and its
# reason line names the file's fault. Then a good image is put in place, with the window
# open, and the whole update runs to "Firmware update complete." without a restart.
#
#   case       ZEL_Main.dfu at the start          the reason line says (read by OCR)
#   missing    none                               missing
#   damaged    a good image with one bit flipped  damaged
#   foreign    made for the device 0483:df11      another device
#
# Usage: image_ahead_test.sh <updater executable> <build directory> <case> [screenshot directory]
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

case "$case_name" in
    missing) words="missing" ;;
    damaged) words="damaged" ;;
    foreign) words="another device" ;;
    *) echo "unknown case '$case_name' (missing, damaged, foreign)" >&2; exit 2 ;;
esac

fail() {
    echo "FAIL ($case_name): $*"
    [ -f "${shot:-}" ] && cp "$shot" "$shots/image-$case_name-at-failure.png" && echo "the window at that moment: $shots/image-$case_name-at-failure.png"
    exit 1
}

zel_read_build_settings "$build"
work=$(mktemp -d -t zel-image-ahead.XXXXXX)
updater=""
cleanup() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

stage="$work/ZEL image $case_name"
zel_stage "$build" "$app" "$stage"
# The good image, kept aside until the user "puts it in place".
zel_make_image "$build" "$stage" 65536
mv "$stage/ZEL_Main.dfu" "$work/good.dfu"
case "$case_name" in
    missing) ;;
    damaged) # one bit of the firmware flipped: the suffix's checksum no longer matches
        cp "$work/good.dfu" "$stage/ZEL_Main.dfu"
        byte=$(od -An -tu1 -j100 -N1 "$stage/ZEL_Main.dfu" | tr -d ' ')
        # shellcheck disable=SC2059 # the format is the byte's escape
        printf "\\x$(printf '%02x' $((byte ^ 0x40)))" | dd of="$stage/ZEL_Main.dfu" bs=1 seek=100 conv=notrunc status=none
        cmp -s "$work/good.dfu" "$stage/ZEL_Main.dfu" && fail "the damaged image is not damaged" ;;
    foreign)
        "$build/tests/simulator/make_dfuse_image" "$stage/ZEL_Main.dfu" --vid 0483 --pid df11 \
            --raw "$stage/firmware.bin" >/dev/null ;;
esac
printf 'vendor=%s\nproduct=%s\npoll_timeout_ms=5\n' "$zel_vendor" "$zel_product" > "$zel_device/sim.conf"
midi="$work/synth/midi"
mkdir -p "$shots"
shot="$work/window.png"
keep() { cp "$shot" "$shots/image-$case_name-$1.png"; }

zel_start_xvfb
"$zel_virtual_synth" "$work/synth" --lib-dir "$(zel_alsa_lib_dir "$build")" --request "$zel_request" \
    --delay-ms 3000 --usb-dir "$zel_device" -- "$zel_staged_app" >"$work/updater.log" 2>&1 &
updater=$!
zel_phase_clock=$(date +%s%N)
if ! window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60); then
    kill -0 "$updater" 2>/dev/null || fail "the updater ended without a window; its output: $(cat "$work/updater.log")"
    fail "no window appeared within 60 s (updater output: $(cat "$work/updater.log"))"
fi
echo "updater started with the synth plugged in and a $case_name image; the window shows:"

zel_wait_for_phase "$window" waiting-held 20 "$shot" || fail "the window does not show the waiting text with a reason"
# A few of the once-a-second checks go by (the first one passed at start): the synth's
# port is listed and open all this while, and still nothing is sent.
sleep 3
zel_window_shot "$window" "$shot"
[ "$(zel_status_phase "$shot")" = waiting-held ] || fail "the window left waiting: $(zel_status_phase "$shot")"
keep refused
reason=$(zel_reason_text "$shot")
echo "  the reason line reads: $reason"
echo "$reason" | grep -qi "$words" || fail "the reason line does not say \"$words\": \"$reason\""
[ ! -s "$midi/received" ] || fail "the synth received a request with a $case_name image: $(cat "$midi/received")"
[ ! -e "$zel_device/present" ] || fail "the bootloader is on the bus although no request went out"

# The user puts the good image in place, with the window open.
cp "$work/good.dfu" "$stage/ZEL_Main.dfu.part"
mv "$stage/ZEL_Main.dfu.part" "$stage/ZEL_Main.dfu"
echo "  good image in place"
# The request, then the bootloader: "ready" on this route keeps "MIDI connection established."
# above it (entering may pass between two screenshots on a busy machine).
zel_wait_for_phase "$window" ready 40 "$shot" || fail "no request and no bootloader after the good image was put in place"
[ -s "$midi/received" ] || fail "the window shows ready, but the synth received nothing"
xdotool mousemove --window "$window" 510 185 click 1
zel_wait_for_phase "$window" writing 20 "$shot" || fail "no writing after the click on UPDATE"
zel_wait_for_phase "$window" complete 60 "$shot" || fail "the window never showed \"Firmware update complete.\""
keep complete
cmp -s "$stage/firmware.bin" "$zel_device/flash.bin" || fail "the simulated flash does not hold the image"

expected="ZEL Synth|ZEL Synth MIDI 1|$zel_request"
[ "$(cat "$midi/received")" = "$expected" ] ||
    fail "the MIDI ports received, one message a line:
$(cat "$midi/received")
expected exactly:
$expected"

echo "PASS ($case_name): nothing sent while the image was $case_name (the reason on screen); with a good one put in place, one request and a complete update without a restart"

#!/usr/bin/env bash
# A whole update by the Windows build under Wine, with the real Windows dfu-util: the
# updater finds the virtual ZEL Synth among winmm's MIDI outputs (Wine's winealsa on the
# stand-in libasound.so.2), sends it the bootloader request, sees the simulated bootloader
# through the DLL-linked dfu-util.exe with the simulated libusb-1.0.dll beside it, takes a
# click on UPDATE, and dfu-util.exe writes the image into the simulated flash.
#
# What the window shows is read from screenshots: the bootloader's message and the reason
# for a failure by OCR; the final report by its pixels: nine text lines for "complete",
# eight for "failed" (its blank line), and the last line whole, with room below it. Each case then runs the same download command once more
# under a small Windows parent (exit_code_of.exe) that prints the exit code such a parent
# gets, in its Windows form.
#
# Wine reads the MIDI port list once, when its MIDI driver loads, so every case starts a
# fresh Wine. Wine 8 may crash while exiting after MIDI use: its exit status is not looked at.
# Usage: wine_e2e_test.sh <Windows build directory> <Linux build directory> <screenshot directory> [CASE...]
# (all cases when none is named)
set -euo pipefail
windows_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
shots=$3
shift 3
only=" $* "
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=window_reading.sh
source "$here/windows/window_reading.sh"
eval "$(windows_settings "$windows_build")"

alsa_lib="$linux_build/tests/simulator/midi/lib"
make_image="$linux_build/tests/simulator/make_dfuse_image"
synth_helper="$here/simulator/instrument/virtual-zel-synth.sh"
tools="$windows_build/test-tools"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for file in "$alsa_lib/libasound.so.2" "$make_image" "$tools/simulated/dfu-util.exe" "$tools/simulated/libusb-1.0.dll" \
            "$tools/exit_code_of.exe" "$windows_build/stage/ZEL Synth Firmware Updater.exe"; do
    [ -f "$file" ] || { echo "FAIL: $file is missing"; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
updater=""
stop_wine() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    [ -n "$updater" ] && wait "$updater" 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true # a single instance still there would take the next start
    zel_wait_for_no_window "ZEL Synth Firmware Updater" 120 || fail "the window stayed after its program was killed"
    updater=""
}
cleanup() {
    stop_wine
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL ${case_name:-}: $*"; failures=$((failures + 1)); }

zel_start_xvfb
# The prefix is ready only once every process of its set-up has ended: a GUI program
# started earlier may crash.
DISPLAY="" "$wine" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -w
mkdir -p "$shots"
windows_path() { echo "Z:${1//\//\\}"; }

# name | staging folder | sim.conf line | expected report | expected exit code | reason line (part)
# The folder of the last case holds Japanese and Greek, outside Wine's ANSI code page (1252),
# which dfu-util's narrow argv could not carry: the updater hands it a copy by its bare name.
cases=(
    "good|ZEL e2e good||complete|0x00000000|"
    "write-error|ZEL e2e write error|write_error_block=3|failed|0x0000004a|could not write the firmware"
    "reset-not-found|ZEL e2e reset gone|reset_result=not_found|complete|0xfffffffb|"
    "dfuse|ZEL e2e dfuse|dfuse=1|complete|0x00000000|"
    "non-code-page|ZEL e2e 日本語 Ελληνικά||complete|0x00000000|"
)

for row in "${cases[@]}"; do
    IFS='|' read -r case_name folder sim_line expected expected_code expected_reason <<<"$row"
    [ "$only" = "  " ] || [[ "$only" == *" $case_name "* ]] || continue
    started=$SECONDS
    dir="$work/$folder"
    synth="$work/synth-$case_name"
    mkdir -p "$dir" "$synth/usb"
    cp "$windows_build/stage/ZEL Synth Firmware Updater.exe" "$tools/simulated/dfu-util.exe" \
       "$tools/simulated/libusb-1.0.dll" "$dir/"
    head -c 16384 /dev/urandom > "$work/$case_name-image.bin"
    head -c 16384 /dev/urandom > "$synth/usb/flash.bin" # the firmware before the update
    cp "$synth/usb/flash.bin" "$work/$case_name-old.bin"
    if [ "$sim_line" = "dfuse=1" ]; then
        # A DfuSe bootloader: its flash is its memory layout from 0x08000000 on, and the image
        # a DfuSe file with one element there.
        rm "$synth/usb/flash.bin"
        "$make_image" "$dir/ZEL_Main.dfu" --vid "$usb_vendor" --pid "$usb_product" --element "0x08000000:$work/$case_name-image.bin" >/dev/null
    else
        "$make_image" "$dir/ZEL_Main.dfu" --vid "$usb_vendor" --pid "$usb_product" --raw "$work/$case_name-image.bin" >/dev/null
    fi
    printf 'vendor=%s\nproduct=%s\n%s\n' "$usb_vendor" "$usb_product" "$sim_line" > "$synth/usb/sim.conf"

    # The synth's environment for Wine (its MIDI driver's libasound and the instrument); the
    # simulated libusb in dfu-util.exe is given its folder as a Windows path.
    environment=$(bash "$synth_helper" "$synth" --lib-dir "$alsa_lib" --request "$bootloader_request" --delay-ms 1500)
    # Started from its own folder, as a double click in Explorer does.
    (eval "$environment"; ZEL_SIM_DIR=$(windows_path "$synth/usb"); export ZEL_SIM_DIR; cd "$dir"
     exec "$wine" "$dir/ZEL Synth Firmware Updater.exe" >"$work/$case_name-wine.log" 2>&1) &
    updater=$!

    if ! window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 240); then
        fail "no window"
        stop_wine
        continue
    fi
    if ! text=$(wait_for_status_text "$window" "$shots/e2e-$case_name-ready.png" 180 "Device is now in Bootloader Mode"); then
        fail "no 'Device is now in Bootloader Mode.' but '$(tr '\n' '/' <<<"$text")'; the synth received: $(cat "$synth/midi/received" 2>/dev/null)"
        stop_wine
        continue
    fi
    received=$(cat "$synth/midi/received" 2>/dev/null || true)
    [ "$received" = "ZEL Synth|ZEL Synth MIDI 1|$bootloader_request" ] || fail "the synth received '$received'"

    xdotool mousemove --window "$window" 510 185 click 1
    # The download, then the report five seconds after it (the progress bar then goes).
    lines=$(wait_for_status_lines "$window" "$shots/e2e-$case_name-final.png" 240 9 8) || true
    room=$(status_room_below "$shots/e2e-$case_name-final.png")
    text=$(status_text "$shots/e2e-$case_name-final.png")
    reason=$(reason_text "$shots/e2e-$case_name-final.png")
    stop_wine

    outcome=unreadable
    case $lines in
        9) outcome=complete ;;
        8) outcome=failed ;;
    esac
    # A line cut off at the bottom of the status text would end on its last pixel row.
    [ "$outcome" = unreadable ] || [ "$room" -ge 4 ] ||
        fail "the last line of the report ends $room px above the bottom of the status text: cut off"
    if cmp -s "$synth/usb/flash.bin" "$work/$case_name-image.bin" ||
       { [ "$sim_line" = "dfuse=1" ] && head -c 16384 "$synth/usb/flash.bin" 2>/dev/null | cmp -s - "$work/$case_name-image.bin"; }; then
        flash=image
    elif cmp -s "$synth/usb/flash.bin" "$work/$case_name-old.bin"; then
        flash=unchanged
    else
        flash=other
    fi

    # The same download under a Windows parent, for the exit code in its Windows form; like the
    # updater, it names the bootloader in DFU mode only and the image without its folder, in
    # the folder that holds it.
    code=$(cd "$dir" && ZEL_SIM_DIR=$(windows_path "$synth/usb") "$wine" "$tools/exit_code_of.exe" \
               "$(windows_path "$dir/dfu-util.exe")" -d ",$usb_vendor:$usb_product" -c 1 -i 0 -a 0 -D ZEL_Main.dfu -R -v \
               2>&1 | tr -d '\r' | tee "$work/$case_name-dfu-util.txt" | sed -n 's/^exit code //p')
    stop_wine

    echo "$case_name: window '$outcome' ($lines lines, $room px below the last), flash $flash, exit code $code," \
         "reason line '${reason}' ($((SECONDS - started)) s)"
    case $expected in
        complete)
            [ "$outcome" = complete ] || fail "reported '$outcome', expected complete: $(tr '\n' '/' <<<"$text")"
            [ "$flash" = image ] || fail "the flash holds the $flash firmware, expected the image" ;;
        failed)
            [ "$outcome" = failed ] || fail "reported '$outcome', expected failed: $(tr '\n' '/' <<<"$text")"
            [ "$flash" = unchanged ] || fail "the flash holds the $flash firmware, expected it unchanged"
            grep -qi "$expected_reason" <<<"$reason" || fail "reason line '$reason' does not say '$expected_reason'" ;;
        observe)
            # Whatever happens, a failed update must not have written anything.
            if ! { [ "$outcome" = complete ] && [ "$flash" = image ]; } &&
               ! { [ "$outcome" = failed ] && [ "$flash" = unchanged ]; }; then
                fail "reported '$outcome' with the $flash firmware in the flash"
            fi
            echo "  dfu-util under a Windows parent: $(grep -m 1 -e 'Could not' -e 'Download done' "$work/$case_name-dfu-util.txt" || true)" ;;
    esac
    if [ -n "$expected_code" ] && [ "$code" != "$expected_code" ]; then
        fail "a Windows parent gets exit code $code from the same download, expected $expected_code"
    fi
done

[ $failures -eq 0 ] || { echo "FAIL: $failures failed checks (screenshots in $shots)"; exit 1; }
echo "PASS: under Wine the Windows build updated the virtual ZEL Synth with the real dfu-util.exe, each case as expected"

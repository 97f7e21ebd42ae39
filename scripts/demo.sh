#!/usr/bin/env bash
# A whole update with no instrument on the desk: the real updater, staged in a fresh folder
# (with a space in its path) beside a dfu-util wrapper that runs Debian's dfu-util on the
# simulated bootloader, and beside a demonstration image made for the simulated device.
#
# On a desktop, click UPDATE and watch. With no display, the script starts its own Xvfb,
# clicks UPDATE itself and saves a screenshot of each phase.
#
#   scripts/demo.sh [--pace slow|normal|fast] [--outcome good|reset-gone|write-error|refused|absent]
#                   [--headless] [--screenshots DIR] [--no-build] [--build-dir DIR]
#
# The wrapper only ever talks to the simulated bootloader, and the demonstration image is
# never staged beside a build meant for users.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

pace=normal
outcome=good
headless=0
build=1
build_dir="$root/build"
shots=""

while [ $# -gt 0 ]; do
    case "$1" in
        --pace) pace=$2; shift 2 ;;
        --outcome) outcome=$2; shift 2 ;;
        --headless) headless=1; shift ;;
        --screenshots) shots=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        --build-dir) build_dir=$2; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) echo "unknown option: $1 (see --help)" >&2; exit 64 ;;
    esac
done

case "$pace" in
    slow) poll_ms=120 ;;
    normal) poll_ms=40 ;;
    fast) poll_ms=5 ;;
    *) echo "--pace is slow, normal or fast" >&2; exit 64 ;;
esac

if [ "$build" -eq 1 ]; then
    "$root/scripts/install-deps.sh"
    "$root/scripts/build.sh" "$build_dir"
fi

app=$(find "$build_dir/ZELSynthFirmwareUpdater_artefacts" -type f -name 'ZEL Synth Firmware Updater' | head -n 1)
wrapper="$build_dir/tests/simulator/dfu-util-simulated"
[ -x "$app" ] && [ -x "$wrapper" ] || { echo "build the project first (no updater or simulator in $build_dir)" >&2; exit 66; }

usb_id=$(sed -n 's/^ZEL_BOOTLOADER_USB_ID:STRING=//p' "$build_dir/CMakeCache.txt")
vendor=${usb_id%%:*}
product=${usb_id##*:}

# The staging folder: the updater, the wrapper as its dfu-util, the simulated device.
stage="$(mktemp -d)/ZEL demo"
device="$stage/simulated-device"
mkdir -p "$device"
cp "$app" "$stage/"
cp "$wrapper" "$stage/dfu-util"
staged_app="$stage/$(basename "$app")"

{
    echo "vendor=$vendor"
    echo "product=$product"
    echo "poll_timeout_ms=$poll_ms"
    case "$outcome" in
        good) ;;
        reset-gone) echo "reset_result=not_found" ;;
        write-error) echo "write_error_block=40" ;;
        refused) ;;
        absent) echo "devices=0" ;;
        *) echo "--outcome is good, reset-gone, write-error, refused or absent" >&2; exit 64 ;;
    esac
} > "$device/sim.conf"

# The demonstration image: 64 KiB of firmware with a DFU suffix naming the simulated device
# (or, to show a refused image, another one).
image="$stage/ZEL_Main.dfu"
head -c 65536 /dev/urandom > "$stage/firmware.bin"
maker="$build_dir/tests/simulator/make_dfuse_image"
if [ "$outcome" = refused ]; then
    "$maker" "$image" --vid 0483 --pid df11 --raw "$stage/firmware.bin"
else
    "$maker" "$image" --vid "$vendor" --pid "$product" --raw "$stage/firmware.bin"
fi

report() {
    [ "$outcome" = absent ] && return 0
    if cmp -s "$stage/firmware.bin" "$device/flash.bin"; then
        echo "The simulated flash now holds the image."
    else
        echo "The simulated flash does not hold the image."
    fi
}

if [ "$headless" -eq 0 ] && [ -n "${DISPLAY:-}" ]; then
    echo "Staged in: $stage"
    echo "The updater shows \"Device is now in Bootloader Mode.\": click UPDATE, then close it when it is done."
    "$staged_app" || true
    report
    exit 0
fi

# No display, or --headless: our own X server, our own click, a screenshot of each phase.
# shellcheck source=../tests/support/xvfb.sh
source "$root/tests/support/xvfb.sh"
shots=${shots:-"$stage/screenshots"}
mkdir -p "$shots"
updater=""
cleanup() {
    [ -n "$updater" ] && kill "$updater" 2>/dev/null || true
    zel_stop_xvfb
}
trap cleanup EXIT
zel_start_xvfb

"$staged_app" >"$stage/updater.log" 2>&1 &
updater=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || { echo "the updater showed no window" >&2; exit 1; }

wait_for() { # wait_for SECONDS COMMAND...: true once the command succeeds
    local seconds=$1; shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
log_has() { grep -q "$1" "$device/log" 2>/dev/null; }

sleep 1.5
if [ "$outcome" = absent ]; then
    # No bootloader and no instrument: the updater waits for the connection.
    zel_screenshot "$shots/waiting.png" "$window"
    echo "Screenshots: $shots"
    exit 0
fi
zel_screenshot "$shots/ready.png" "$window"

xdotool mousemove --window "$window" 510 185 click 1

if [ "$outcome" != refused ]; then
    wait_for 60 log_has "DNLOAD block=20" || { echo "the write did not start" >&2; exit 1; }
    sleep 0.3
    zel_screenshot "$shots/writing.png" "$window"
    wait_for 120 log_has "RESET\|state=10" || { echo "the write did not end" >&2; exit 1; }
fi

sleep 6 # the final report comes five seconds after the end
final=complete
[ "$outcome" = write-error ] || [ "$outcome" = refused ] && final=failed
zel_screenshot "$shots/$final.png" "$window"

report
echo "Screenshots: $shots"

# shellcheck shell=bash
# shellcheck disable=SC2034 # the variables are set for the scripts that source this
# Sourced by the scripts that run the real updater on the simulated instrument and bootloader
# (the end-to-end tests, the demonstration). Needs a build tree with the simulators.
#
#   zel_read_build_settings BUILD_DIR
#       sets zel_request (the bootloader request this build sends, "F0 ... F7" in upper-case
#       hex), zel_vendor and zel_product (its bootloader's USB identifiers)
#   zel_stage BUILD_DIR APP STAGE
#       a fresh folder STAGE (make its path hold a space) with a copy of APP, the dfu-util
#       wrapper as its dfu-util, and the simulated device's folder; sets zel_staged_app and
#       zel_device. It exports ZEL_USB_DEVICE_FOLDER as a folder that is not there, so that
#       an updater started from here watches no USB bus on any machine (/dev/bus/usb would
#       never tell the simulated bootloader's arrival) and probes on its slow timer; the
#       virtual synth (zel_virtual_synth) points it at the synth's own bus folder instead
#   zel_make_image BUILD_DIR STAGE BYTES [VENDOR PRODUCT]
#       STAGE/firmware.bin of random bytes and STAGE/ZEL_Main.dfu, that firmware with a DFU
#       suffix naming VENDOR:PRODUCT (this build's bootloader by default): the updater
#       refuses an image without one
#   zel_start_with_synth BUILD_DIR WORK DEVICE [SYNTH OPTIONS...] [-- ASSIGNMENTS...]
#       starts the staged updater in the background with the virtual synth attached (its
#       folder WORK/synth, the simulated device DEVICE, this build's request; the options go
#       to virtual-zel-synth.sh, the assignments into the updater's environment), its
#       temporary folder WORK/tmp and its output in WORK/updater.log; sets zel_updater (the
#       pid). Needs zel_read_build_settings and zel_stage first
#   zel_alsa_lib_dir BUILD_DIR, zel_virtual_synth, zel_plug_bootloader
#       the stand-in libasound.so.2's folder, the virtual instrument's helper script, and the
#       script that plugs the simulated bootloader in with its node on a bus folder

zel_stage_sources=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
zel_virtual_synth="$zel_stage_sources/tests/simulator/instrument/virtual-zel-synth.sh"
zel_plug_bootloader="$zel_stage_sources/tests/simulator/usb/plug-bootloader.sh"

zel_alsa_lib_dir() { echo "$1/tests/simulator/midi/lib"; }

zel_read_build_settings() {
    local cache="$1/CMakeCache.txt" id usb_id
    [ -f "$cache" ] || { echo "no CMakeCache.txt in $1" >&2; return 1; }
    id=$(sed -n 's/^ZEL_SYSEX_MANUFACTURER_ID:[A-Z]*=//p' "$cache" | tr '[:lower:]' '[:upper:]' | xargs)
    usb_id=$(sed -n 's/^ZEL_BOOTLOADER_USB_ID:[A-Z]*=//p' "$cache")
    [ -n "$id" ] && [ -n "$usb_id" ] || { echo "no build settings in $cache" >&2; return 1; }
    # F0, the maker's identifier, 02 01 11 00, "BOOT ZEL", 00, F7 (InstrumentPort::buildBootloaderMessage, workflow/InstrumentPort.cpp).
    zel_request="F0 $id 02 01 11 00 42 4F 4F 54 20 5A 45 4C 00 F7"
    zel_vendor=${usb_id%%:*}
    zel_product=${usb_id##*:}
}

zel_stage() {
    local build=$1 app=$2 stage=$3
    local wrapper="$build/tests/simulator/dfu-util-simulated"
    [ -x "$app" ] && [ -x "$wrapper" ] || { echo "no updater or simulator in $build (build it first)" >&2; return 1; }
    mkdir -p "$stage/simulated-device"
    cp "$app" "$stage/"
    cp "$wrapper" "$stage/dfu-util"
    zel_staged_app="$stage/$(basename "$app")"
    zel_device="$stage/simulated-device"
    export ZEL_USB_DEVICE_FOLDER="$stage/no-usb-bus"
}

zel_start_with_synth() {
    local build=$1 work=$2 device=$3 options=() assignments=()
    shift 3
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -eq 0 ] || { shift; assignments=("$@"); }
    TMPDIR="$work/tmp" "$zel_virtual_synth" "$work/synth" --lib-dir "$(zel_alsa_lib_dir "$build")" --request "$zel_request" \
        --usb-dir "$device" "${options[@]}" -- env "${assignments[@]}" "$zel_staged_app" >"$work/updater.log" 2>&1 &
    zel_updater=$!
}

zel_make_image() {
    local build=$1 stage=$2 bytes=$3 vendor=${4:-$zel_vendor} product=${5:-$zel_product}
    head -c "$bytes" /dev/urandom > "$stage/firmware.bin"
    "$build/tests/simulator/make_dfuse_image" "$stage/ZEL_Main.dfu" --vid "$vendor" --pid "$product" \
        --raw "$stage/firmware.bin" >/dev/null
}

#!/usr/bin/env bash
# Remakes the transcripts in this folder: what dfu-util 0.9, 0.10 and 0.11 print for the
# updater's download command line on the simulated bootloader, one file per version and
# case ("<version>-<kind>-<case>.txt"). Run after a build:
#   tests/tool/transcripts/make-transcripts.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
sim="$build/tests/simulator"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The images: plain 8192 bytes; DfuSe with two elements (5000 and 3000 bytes), with three
# (5000, 1000, 3000), and one for alternate setting 1, which the device lacks.
head -c 8192 /dev/urandom >"$work/fw.bin"
head -c 5000 /dev/urandom >"$work/e1.bin"
head -c 3000 /dev/urandom >"$work/e2.bin"
head -c 1000 /dev/urandom >"$work/e3.bin"
make() { "$sim/make_dfuse_image" "$work/$1.dfu" --vid 1209 --pid 0001 "${@:2}"; }
make plain --raw "$work/fw.bin"
make dfuse --element "0x08000000:$work/e1.bin" --element "0x08020000:$work/e2.bin"
make dfuse-three-elements --element "0x08000000:$work/e1.bin" --element "0x08004000:$work/e3.bin" --element "0x08020000:$work/e2.bin"
make dfuse-other-memory --alt 1 --element "0x08000000:$work/e1.bin"

# run VERSION NAME IMAGE [SETTING...]: the output, and the exit status on stderr
run() {
    local version=$1 name=$2 image=$3 wrapper device
    shift 3
    wrapper="$sim/dfu-util-$version-simulated"
    [ "$version" = 0.11 ] && wrapper="$sim/dfu-util-simulated"
    device="$work/device-$version-$name"
    mkdir -p "$device"
    case $image in dfuse*) echo "dfuse=1" >>"$device/sim.conf" ;; esac
    for setting in "$@"; do echo "$setting" >>"$device/sim.conf"; done
    local status=0
    (cd "$work" && ZEL_SIM_DIR="$device" "$wrapper" -c 1 -i 0 -a 0 -D "$image.dfu" -R -v) >"$here/$version-$name.txt" 2>&1 || status=$?
    echo "$version-$name: exit $status" >&2
}

for version in 0.9 0.10 0.11; do
    for kind in plain dfuse; do
        run $version $kind-good $kind
        run $version $kind-not-found $kind reset_result=not_found
        run $version $kind-no-device $kind reset_result=no_device
        run $version $kind-write-error $kind write_error_block=5
        run $version $kind-device-lost $kind gone_at_block=6
        run $version $kind-verify-error $kind verify_error=1
    done
    run $version plain-manifest-wait-reset plain manifestation_tolerant=0
    run $version plain-claim-busy plain claim_error=1
    run $version plain-open-access plain open_error=access
    run $version plain-open-not-supported plain open_error=not_supported
    run $version dfuse-erase-error dfuse erase_error=1
    run $version dfuse-other-memory dfuse-other-memory
    run $version dfuse-three-elements dfuse-three-elements
done

#!/usr/bin/env bash
# The release command as a maker uses it, in this tree's build-package/ and dist/:
#  1. a run with a maker's settings, then a second run in the same tree with other settings
#     and a firmware file: each run's downloads carry its own settings (USB id in README.txt
#     and the udev rule, company in the executable's version block) and only the second
#     carries the firmware, byte for byte, and, installed (Linux) or unpacked (Wine), updates
#     the simulated bootloader with it (firmware_release_test.sh);
#  2. a firmware file that the updater's image check refuses stops the run, and dist/ keeps
#     what it held;
#  3. with --reproducible: the same commit built again in another folder (a clone) gives the
#     same SHA256SUMS; any difference is explained by diffoscope. The clone's builds start
#     from nothing, so this takes as long as a first run (see README, "Making a release").
# Usage: package_test.sh MAKE_DFUSE_IMAGE [--reproducible]
set -euo pipefail
maker=$(realpath "$1")
linux_build=$(cd "$(dirname "$maker")/../.." && pwd) # the normal build, with the simulators
reproducible=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
dist="$root/dist"

# What one run left in dist/: the udev rule's USB id, README.txt's, the version block's company.
check_dist() {
    local usb_id=$1 company=$2 firmware=$3 out="$work/check"
    rm -rf "$out"
    mkdir -p "$out"
    (cd "$dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match dist/"
    unzip -q "$dist"/zel-synth-firmware-updater-*-windows-x64.zip -d "$out/zip"
    local folder
    folder=$(find "$out/zip" -mindepth 1 -maxdepth 1 -type d)
    grep -q "USB ID $usb_id" "$folder/README.txt" || fail "README.txt is not for $usb_id"
    wrestool -x --raw -t version "$folder/ZEL Synth Firmware Updater.exe" | strings -el |
        grep -A1 -x CompanyName | tail -n 1 | grep -qx "$company" || fail "the executable's company is not '$company'"
    dpkg-deb -x "$dist"/zel-synth-firmware-updater_*_amd64.deb "$out/deb"
    grep -q "ATTRS{idVendor}==\"${usb_id%%:*}\", ATTRS{idProduct}==\"${usb_id##*:}\"" \
        "$out/deb/usr/lib/udev/rules.d/70-zel-synth-bootloader.rules" || fail "the udev rule is not for $usb_id"
    if [ -n "$firmware" ]; then
        cmp -s "$firmware" "$folder/ZEL_Main.dfu" || fail "the zip does not carry the firmware"
        cmp -s "$firmware" "$out/deb/usr/libexec/zel-synth-firmware-updater/ZEL_Main.dfu" || fail "the package does not carry the firmware"
    else
        [ ! -e "$folder/ZEL_Main.dfu" ] || fail "the zip carries a firmware it was not given"
    fi
}

started=$SECONDS
bash "$root/scripts/package.sh" --maintainer "Beef Instruments <support@beef.example>" \
    -DZEL_SYSEX_MANUFACTURER_ID="00 21 7E" -DZEL_BOOTLOADER_USB_ID=1209:beef -DZEL_COMPANY_NAME="Beef Instruments" \
    > "$work/run1.log" 2>&1 || { tail -n 30 "$work/run1.log"; fail "the first run failed"; }
check_dist 1209:beef "Beef Instruments" ""
echo "ok: first run, Beef Instruments' settings ($((SECONDS - started)) s)"

# The second run: the defaults again, and a firmware for the default bootloader id.
head -c 8192 /dev/urandom > "$work/firmware.bin"
"$maker" "$work/ZEL_Main.dfu" --vid 1209 --pid 0001 --raw "$work/firmware.bin" >/dev/null
started=$SECONDS
bash "$root/scripts/package.sh" --firmware "$work/ZEL_Main.dfu" > "$work/run2.log" 2>&1 ||
    { tail -n 30 "$work/run2.log"; fail "the second run in the same tree failed"; }
check_dist 1209:0001 "QZ Hardware" "$work/ZEL_Main.dfu"
cp "$dist/SHA256SUMS" "$work/SHA256SUMS.first-folder"
echo "ok: second run in the same tree, the default settings and a firmware ($((SECONDS - started)) s)"
# Installed and unpacked as a musician would, the downloads update with the firmware they carry.
bash "$root/tests/packaging/firmware_release_test.sh" "$dist" "$linux_build" \
    "$root/build-package/windows" "$work/firmware.bin" 1209 0001 || fail "a download made with --firmware did not update"

# A firmware the updater refuses: a plain image for another device.
"$maker" "$work/other.dfu" --vid 0483 --pid df11 --raw "$work/firmware.bin" >/dev/null
if bash "$root/scripts/package.sh" --firmware "$work/other.dfu" > "$work/run3.log" 2>&1; then
    fail "a firmware for another device was taken into the release"
fi
grep -q "is for another device" "$work/run3.log" || fail "the refusal does not say why: $(tail -n 3 "$work/run3.log")"
cmp -s "$dist/SHA256SUMS" "$work/SHA256SUMS.first-folder" || fail "a refused run changed dist/"
echo "ok: a firmware for another device is refused, dist/ unchanged"

[ "$reproducible" = --reproducible ] || { echo "PASS: two runs in one tree, each with its own settings; a bad firmware refused"; exit 0; }

[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
    fail "the work tree has uncommitted changes: a clone of the commit would not build the same files"
started=$SECONDS
git -c advice.detachedHead=false clone -q --no-hardlinks "$root" "$work/second-folder"
CCACHE_DISABLE=1 bash "$work/second-folder/scripts/package.sh" --firmware "$work/ZEL_Main.dfu" > "$work/run4.log" 2>&1 ||
    { tail -n 30 "$work/run4.log"; fail "the build in the second-folder failed"; }
if ! cmp -s "$work/SHA256SUMS.first-folder" "$work/second-folder/dist/SHA256SUMS"; then
    diff "$work/SHA256SUMS.first-folder" "$work/second-folder/dist/SHA256SUMS" || true
    if command -v diffoscope >/dev/null 2>&1; then
        while read -r _ file; do
            cmp -s "$dist/$file" "$work/second-folder/dist/$file" ||
                diffoscope --text - "$dist/$file" "$work/second-folder/dist/$file" | head -n 80 || true
        done < "$work/SHA256SUMS.first-folder"
    fi
    fail "the same commit built in another folder gave other files"
fi
echo "PASS: two runs in one tree; a bad firmware refused; the same commit in another folder gave the same SHA256SUMS ($((SECONDS - started)) s for the second-folder)"

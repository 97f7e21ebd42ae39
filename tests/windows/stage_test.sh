#!/usr/bin/env bash
# What a Windows user gets (the stage folder, or the release zip with that folder in it):
# exactly the updater (stripped), the real static dfu-util.exe, README.txt and the
# licences, and the firmware when the release comes with it; no test double, no DLL. With
# a USB id and a company name, checks that they are the build's.
# Usage: stage_test.sh <stage directory | zip> [USB_ID [COMPANY [FIRMWARE]]]
set -euo pipefail
given=$1
usb_id=${2:-}
company=${3:-}
firmware=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ -f "$given" ]; then
    unzip -q "$given" -d "$work/unpacked"
    [ "$(find "$work/unpacked" -mindepth 1 -maxdepth 1 | wc -l)" -eq 1 ] || fail "the zip holds more than one top folder"
    stage=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
    [[ "$(basename "$stage")" == "ZEL Synth Firmware Updater "* ]] || fail "the zip's folder is '$(basename "$stage")'"
else
    stage=$given
fi

licences="dfu-util-COPYING.txt dfu-util-SOURCES.txt libusb-COPYING.txt mingw-w64-runtime-copyright.txt
gcc-runtime-copyright.txt GPL-3.txt JUCE-copyright.txt libpng-LICENSE.txt libjpeg-turbo-LICENSE.txt
libjpeg-turbo-README-ijg.txt zlib-copyright.txt Roboto-copyright.txt Apache-2.0.txt Electrolize-OFL-1.1.txt"
expected=$( (printf '%s\n' "README.txt" "ZEL Synth Firmware Updater.exe" "dfu-util.exe"
             [ -z "$firmware" ] || echo "ZEL_Main.dfu"
             for licence in $licences; do echo "licences/$licence"; done) | LC_ALL=C sort)
actual=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the folder holds other files than expected:
$(diff <(echo "$expected") <(echo "$actual") || true)"

[ -z "$firmware" ] || cmp -s "$firmware" "$stage/ZEL_Main.dfu" || fail "ZEL_Main.dfu is not the release's firmware"
x86_64-w64-mingw32-objdump -h "$stage/ZEL Synth Firmware Updater.exe" | grep -q '\.debug_\|\.symtab' &&
    fail "the updater is not stripped"
x86_64-w64-mingw32-objdump -t "$stage/ZEL Synth Firmware Updater.exe" 2>/dev/null | grep -q '^\[' &&
    fail "the updater still carries its symbol table"

# The real tool, built for users: libusb linked in, nothing of the test double in it.
tool="$stage/dfu-util.exe"
imports=$(x86_64-w64-mingw32-objdump -p "$tool" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll " ] || fail "dfu-util.exe imports $imports"
strings "$tool" > "$work/strings.txt"
grep -q "dfu-util 0.11" "$work/strings.txt" || fail "dfu-util.exe is not dfu-util 0.11"
grep -q -e "download-exit.txt" -e "calls.txt" "$work/strings.txt" && fail "dfu-util.exe is the test double"

has() { grep -q -e "$2" "$stage/$1" || fail "$1 lacks '$2'"; }
has licences/dfu-util-COPYING.txt "GNU GENERAL PUBLIC LICENSE"
has licences/dfu-util-COPYING.txt "Version 2, June 1991"
has licences/libusb-COPYING.txt "GNU LESSER GENERAL PUBLIC LICENSE"
has licences/libusb-COPYING.txt "Version 2.1"
has licences/dfu-util-SOURCES.txt "apt-get source dfu-util="
has licences/dfu-util-SOURCES.txt "apt-get source libusb-1.0="
has licences/Apache-2.0.txt "Apache License"
has licences/Roboto-copyright.txt "License: Apache-2.0"
has licences/Electrolize-OFL-1.1.txt "SIL OPEN FONT LICENSE"
has licences/Electrolize-OFL-1.1.txt "Reserved Font Name \"Electrolize\""
has README.txt "WinUSB"
has README.txt "dfu-util-COPYING.txt"
has README.txt "GPL-3.txt"
has README.txt "-source.tar.gz"
has README.txt "Zadig"
has README.txt "Run anyway"
has README.txt "File name extensions"
grep -q $'\r$' "$stage/README.txt" || fail "README.txt has no Windows line ends"

if [ -n "$usb_id" ]; then
    has README.txt "USB ID $usb_id"
    vendor=${usb_id%%:*}
    product=${usb_id##*:}
    has README.txt "USB\\\\VID_${vendor^^}&PID_${product^^}"
fi
if [ -n "$company" ]; then
    wrestool -x --raw -t version "$stage/ZEL Synth Firmware Updater.exe" | strings -el > "$work/version.txt"
    grep -A1 -x "CompanyName" "$work/version.txt" | tail -n 1 | grep -qx "$company" ||
        fail "the version block's company is '$(grep -A1 -x CompanyName "$work/version.txt" | tail -n 1)'"
    has README.txt "$company"
fi
echo "PASS: the Windows folder holds the updater, the real dfu-util.exe, README.txt and the licences${usb_id:+ (bootloader $usb_id)}${company:+, company '$company'}"

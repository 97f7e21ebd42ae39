#!/usr/bin/env bash
# Reads the Windows executable's resources back: two identical icon groups with 16, 32, 48
# and 256 pixel images, the version block of the updater, and the asInvoker manifest.
# Usage: resources_test.sh <executable>
set -euo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

wrestool -x -t group_icon -n IDI_ICON1 "$exe" > "$work/1.ico" || fail "no icon group IDI_ICON1"
wrestool -x -t group_icon -n IDI_ICON2 "$exe" > "$work/2.ico" || fail "no icon group IDI_ICON2"
cmp -s "$work/1.ico" "$work/2.ico" || fail "the two icon groups differ"
sizes=$(icotool -l "$work/1.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16 32 48 256 " ] || fail "icon sizes are '$sizes'"

wrestool -x --raw -t version "$exe" > "$work/version.bin" || fail "no version block"
strings -el "$work/version.bin" > "$work/version.txt"
for text in "ZEL Synth Firmware Updater" "1.1.4" "CompanyName" "040904E4" "FileDescription" "ProductVersion"; do
    grep -q "$text" "$work/version.txt" || fail "version block lacks '$text'"
done
# VS_FIXEDFILEINFO: file version 1.1.4.0, product version 0.0.0.0.
od -An -tx1 -v "$work/version.bin" | tr -d ' \n' | grep -q "bd04effe0000010001000100000004000000000000000000" ||
    fail "fixed file version is not 1.1.4.0 with product version 0.0.0.0"

wrestool -x --raw -t 24 "$exe" > "$work/manifest.xml" || fail "no manifest"
grep -q 'requestedExecutionLevel level="asInvoker" uiAccess="false"' "$work/manifest.xml" || fail "manifest is not asInvoker"
[ "$(wrestool -l -t version "$exe" | wc -l)" -eq 1 ] || fail "more than one version block"
echo "PASS: two identical icon groups (16, 32, 48, 256), version 1.1.4 block, asInvoker manifest"

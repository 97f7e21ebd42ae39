#!/usr/bin/env bash
# Reads the Windows executable's resources back: two identical icon groups with 16, 32, 48
# and 256 pixel images, the version block of the updater with the project's version, and
# the asInvoker manifest with the Windows versions it supports.
# Usage: resources_test.sh <executable>
set -euo pipefail
exe=$1
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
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
for text in "ZEL Synth Firmware Updater" "$version" "CompanyName" "040904E4" "FileDescription" "ProductVersion"; do
    grep -q "$text" "$work/version.txt" || fail "version block lacks '$text'"
done
# VS_FIXEDFILEINFO: file and product version both the project's, as little-endian words.
words() { printf '%02x%02x%02x%02x%02x%02x%02x%02x' $(($2 & 255)) $(($2 >> 8)) $(($1 & 255)) $(($1 >> 8)) 0 0 $(($3 & 255)) $(($3 >> 8)); }
fixed="bd04effe00000100$(words "$major" "$minor" "$patch")$(words "$major" "$minor" "$patch")"
od -An -tx1 -v "$work/version.bin" | tr -d ' \n' | grep -q "$fixed" ||
    fail "fixed file and product version are not $version.0"

wrestool -x --raw -t 24 "$exe" > "$work/manifest.xml" || fail "no manifest"
grep -q 'requestedExecutionLevel level="asInvoker" uiAccess="false"' "$work/manifest.xml" || fail "manifest is not asInvoker"
# Windows 7, 8, 8.1 and 10/11.
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
          1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "supportedOS Id=\"{$os}\"" "$work/manifest.xml" || fail "the manifest names no supported OS {$os}"
done
[ "$(wrestool -l -t version "$exe" | wc -l)" -eq 1 ] || fail "more than one version block"
echo "PASS: two identical icon groups (16, 32, 48, 256), version $version block, asInvoker manifest with supported OSes"

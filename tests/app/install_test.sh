#!/usr/bin/env bash
# `cmake --install` lays the program out as a Linux desktop expects it.
# Usage: install_test.sh <build directory>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
app="$prefix/libexec/zel-synth-firmware-updater"
[ -x "$app/zel-synth-firmware-updater" ] || fail "no executable in $app"
[ -L "$app/dfu-util" ] && [ -x "$app/dfu-util" ] || fail "no dfu-util beside the executable"
[ "$(readlink -f "$prefix/bin/zel-synth-firmware-updater")" = "$(readlink -f "$app/zel-synth-firmware-updater")" ] ||
    fail "bin/zel-synth-firmware-updater does not lead to the executable"
grep -q '^Icon=zel-synth-firmware-updater$' "$prefix/share/applications/zel-synth-firmware-updater.desktop" ||
    fail "no desktop entry"
for size in 16 32 48 64 128 256 512; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/zel-synth-firmware-updater.png"
    [ -f "$icon" ] || fail "no ${size}px icon"
    file "$icon" | grep -q "${size} x ${size}" || fail "the ${size}px icon has another size"
done
grep -q 'ATTRS{idVendor}=="[0-9a-f]\{4\}", ATTRS{idProduct}=="[0-9a-f]\{4\}"' "$prefix/lib/udev/rules.d/70-zel-synth-bootloader.rules" ||
    fail "no udev rule for the bootloader"
echo "PASS: installed executable, dfu-util, command, desktop entry and icons"

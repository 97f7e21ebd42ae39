#!/usr/bin/env bash
# Makes the release files in dist/: the Windows zip, the Debian package and SHA256SUMS.
#
#   scripts/package.sh [--maintainer "NAME <ADDRESS>"] [-DOPTION=VALUE ...]
#
# Every -D option goes to both builds, build-package/windows (MinGW-w64) and
# build-package/linux (Release): the build settings ZEL_SYSEX_MANUFACTURER_ID,
# ZEL_BOOTLOADER_USB_ID and ZEL_COMPANY_NAME, or any other. A setting not given takes its
# (placeholder) default. The maintainer goes into the Debian package (default: the
# company name with a placeholder address). Before anything is put in dist/, the zip is
# checked (the real dfu-util.exe, the licences, no test double), the package is checked by
# lintian (no errors) and started from an install root under a private Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '3,4s/^# \{0,1\}//p' "$0" >&2; exit 2; }

maintainer=""
options=()
while [ $# -gt 0 ]; do
    case $1 in
        --maintainer) [ $# -ge 2 ] || usage; maintainer=$2; shift 2 ;;
        -D?*) options+=("$1"); shift ;;
        *) usage ;;
    esac
done

"$root/scripts/install-deps.sh"
started=$SECONDS
build="$root/build-package"
dist="$root/dist"

"$root/scripts/build-windows.sh" "$build/windows" "${options[@]}"

# Settings not given are removed from the cache first, so that they take their defaults.
# Debian's hardening: stack protector, fortified functions, read-only relocations.
hardening="-fstack-protector-strong -fcf-protection -D_FORTIFY_SOURCE=2"
cmake -S "$root" -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$hardening" -DCMAKE_CXX_FLAGS="$hardening" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" \
    -DZEL_DFU_UTIL=/usr/bin/dfu-util -UZEL_SYSEX_MANUFACTURER_ID -UZEL_BOOTLOADER_USB_ID -UZEL_COMPANY_NAME \
    "${options[@]}" >/dev/null
nice cmake --build "$build/linux" --parallel "$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/linux/CMakeCache.txt")
usb_id=$(sed -n 's/^ZEL_BOOTLOADER_USB_ID:[A-Z]*=//p' "$build/linux/CMakeCache.txt")
[ "$usb_id" = "$(sed -n 's/^ZEL_BOOTLOADER_USB_ID:[A-Z]*=//p' "$build/windows/app/CMakeCache.txt")" ] ||
    { echo "error: the two builds have different settings" >&2; exit 1; }
zip_name="zel-synth-firmware-updater-$version-windows-x64.zip"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# The zip: one folder, so that unpacking it keeps the updater and dfu-util.exe together.
folder="ZEL Synth Firmware Updater $version"
cp -r "$build/windows/stage" "$staging/$folder"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$staging/$folder" -exec touch -h -d "@$epoch" {} +
(cd "$staging" && find "$folder" | LC_ALL=C sort | zip -q -X -D "$staging/$zip_name" -@)
company=$(sed -n 's/^ZEL_COMPANY_NAME:[A-Z]*=//p' "$build/linux/CMakeCache.txt")
bash "$root/tests/windows/stage_test.sh" "$staging/$zip_name" "$usb_id" "$company"

deb=$(bash "$root/packaging/linux/make-deb.sh" "$build/linux" "$staging" ${maintainer:+"$maintainer"})
bash "$root/tests/packaging/deb_test.sh" "$deb" "$usb_id" "$build/screenshots"

mkdir -p "$dist"
echo '*' > "$dist/.gitignore" # nothing here is committed
rm -f "$dist/$zip_name" "$dist/$(basename "$deb")" "$dist/SHA256SUMS"
mv "$staging/$zip_name" "$deb" "$dist/"
(cd "$dist" && sha256sum "$zip_name" "$(basename "$deb")" > SHA256SUMS)
echo "Release files in $dist ($((SECONDS - started)) s):"
(cd "$dist" && ls -l "$zip_name" "$(basename "$deb")" SHA256SUMS | awk '{print "  " $5 "\t" $NF}')

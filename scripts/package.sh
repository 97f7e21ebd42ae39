#!/usr/bin/env bash
# Makes the release files in dist/: the Windows zip, the Debian package, the source archive
# of the commit they were built from, the Windows updater's symbols, and SHA256SUMS.
#
#   scripts/package.sh [--maintainer "NAME <ADDRESS>"] [--firmware FILE] [-DOPTION=VALUE ...]
#
# Every -D option goes to both builds, build-package/linux (Release) and
# build-package/windows (MinGW-w64): the build settings ZEL_SYSEX_MANUFACTURER_ID,
# ZEL_BOOTLOADER_USB_ID and ZEL_COMPANY_NAME, or any other. A setting not given takes its
# (placeholder) default, whatever an earlier run in the same tree was given. The maintainer
# goes into the Debian package (default: the company name with a placeholder address).
# --firmware puts that file, as ZEL_Main.dfu, into both downloads, after the updater's own
# image check (for this build's bootloader id) has passed it; a file it refuses stops the
# run before anything is built for Windows.
#
# The same commit gives the same files, byte for byte, in any folder: the date of every
# file and of the compilation is the commit's (SOURCE_DATE_EPOCH), and the builds record
# neither their folder nor their time. Before anything is put in dist/, the zip is checked
# (the real dfu-util.exe, the licences, no test double, this build's settings), the package
# is checked by lintian (no errors) and started from an install root under a private Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '4,5s/^# \{0,1\}//p' "$0" >&2; exit 2; }

maintainer=""
firmware=""
options=()
while [ $# -gt 0 ]; do
    case $1 in
        --maintainer) [ $# -ge 2 ] || usage; maintainer=$2; shift 2 ;;
        --firmware) [ $# -ge 2 ] || usage; firmware=$(realpath "$2"); shift 2 ;;
        -D?*) options+=("$1"); shift ;;
        *) usage ;;
    esac
done
[ -z "$firmware" ] || [ -f "$firmware" ] || { echo "error: no firmware file $firmware" >&2; exit 1; }

"$root/scripts/install-deps.sh" test
started=$SECONDS
build="$root/build-package"
dist="$root/dist"
package=zel-synth-firmware-updater

# Everything dated by the commit; zip stores local times, so the time zone is fixed too.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC
commit=$(git -C "$root" rev-parse HEAD)
export ZEL_SOURCE_COMMIT=$commit # what README.txt and the copyright file name as the source
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "warning: the work tree differs from commit ${commit:0:12}: the downloads are built from the" \
         "changed files, the source archive holds the commit" >&2
fi
release_options=(-DZEL_SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH")

# Linux first: its image check decides on the firmware before the long Windows build.
# Settings not given are removed from the cache first, so that they take their defaults.
# Debian's hardening: stack protector, fortified functions, read-only relocations.
hardening="-fstack-protector-strong -fcf-protection -D_FORTIFY_SOURCE=2"
cmake -S "$root" -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$hardening" -DCMAKE_CXX_FLAGS="$hardening" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" \
    -DZEL_DFU_UTIL=/usr/bin/dfu-util \
    -UZEL_SYSEX_MANUFACTURER_ID -UZEL_BOOTLOADER_USB_ID -UZEL_COMPANY_NAME -UZEL_BOOTLOADER_LAYOUT \
    "${release_options[@]}" "${options[@]}" >/dev/null
cmake --build "$build/linux" --parallel "$(nproc)"

if [ -n "$firmware" ]; then
    # A DfuSe product's layout, when the settings give it, checks each element's place too.
    layout=$(sed -n 's/^ZEL_BOOTLOADER_LAYOUT:[A-Z]*=//p' "$build/linux/CMakeCache.txt")
    layout_option=()
    [ -z "$layout" ] || layout_option=(--layout "$layout")
    "$build/linux/zel-check-image" "${layout_option[@]}" "$firmware" ||
        { echo "error: the updater refuses $firmware: no downloads made" >&2; exit 1; }
fi

"$root/scripts/build-windows.sh" "$build/windows" "${release_options[@]}" "${options[@]}"

setting() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }
version=$(setting CMAKE_PROJECT_VERSION "$build/linux")
usb_id=$(setting ZEL_BOOTLOADER_USB_ID "$build/linux")
company=$(setting ZEL_COMPANY_NAME "$build/linux")
[ "$usb_id" = "$(setting ZEL_BOOTLOADER_USB_ID "$build/windows/app")" ] &&
    [ "$company" = "$(setting ZEL_COMPANY_NAME "$build/windows/app")" ] ||
    { echo "error: the two builds have different settings" >&2; exit 1; }
zip_name="$package-$version-windows-x64.zip"
symbols_name="$package-$version-windows-x64-symbols.zip"
source_name="$package-$version-source.tar.gz"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# reproducible_zip ZIP DIR FOLDER: FOLDER (inside DIR) zipped with its entries sorted, every
# one dated by the commit, and no extra fields (owners, exact times).
reproducible_zip() {
    find "$2/$3" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    (cd "$2" && find "$3" | LC_ALL=C sort | zip -q -X -D "$1" -@)
}

# The zip: one folder, so that unpacking it keeps the updater and dfu-util.exe together.
folder="ZEL Synth Firmware Updater $version"
cp -r "$build/windows/stage" "$staging/$folder"
[ -z "$firmware" ] || cp "$firmware" "$staging/$folder/ZEL_Main.dfu"
reproducible_zip "$staging/$zip_name" "$staging" "$folder"
bash "$root/tests/windows/stage_test.sh" "$staging/$zip_name" "$usb_id" "$company" "$firmware"

# The Windows updater's symbols, for reading a crash report of the stripped executable.
mkdir -p "$staging/symbols"
cp -r "$build/windows/symbols" "$staging/symbols/$folder"
reproducible_zip "$staging/$symbols_name" "$staging/symbols" "$folder"

# The updater's source (GPL-3), as the commit holds it: git dates its entries by the commit.
git -C "$root" archive --format=tar --prefix="$package-$version/" "$commit" | gzip -9n > "$staging/$source_name"

deb=$(bash "$root/packaging/linux/make-deb.sh" "$build/linux" "$staging" "$maintainer" "$firmware")
bash "$root/tests/app/private_instance.sh" \
    bash "$root/tests/packaging/deb_test.sh" "$deb" "$usb_id" "$build/screenshots" "$firmware"

mkdir -p "$dist"
echo '*' > "$dist/.gitignore" # nothing here is committed
files=("$zip_name" "$(basename "$deb")" "$source_name" "$symbols_name")
for file in "${files[@]}" SHA256SUMS; do
    rm -f "$dist/$file"
done
for file in "${files[@]}"; do
    mv "$staging/$file" "$dist/"
done
(cd "$dist" && sha256sum "${files[@]}" > SHA256SUMS)
echo "Release files of commit ${commit:0:12} in $dist ($((SECONDS - started)) s):"
(cd "$dist" && ls -l "${files[@]}" SHA256SUMS | awk '{print "  " $5 "\t" $NF}')

#!/usr/bin/env bash
# Builds one upstream release of dfu-util from its source tarball, unmodified, against
# Debian's libusb headers, the way its own README says: autoreconf -fi, ./configure, make.
#   build-dfu-util.sh TARBALL SHA256 OUT_DIR
# Leaves OUT_DIR/dfu-util; the build's own log (upstream code warns with this compiler)
# stays in OUT_DIR/build.log and is shown only when a step fails.
set -euo pipefail
tarball=$1 sha256=$2 out=$3

echo "$sha256  $tarball" | sha256sum --quiet -c - || { echo "error: $tarball is not the expected source" >&2; exit 1; }

work="$out/work"
log="$out/build.log"
rm -rf "$work" "$out/dfu-util"
mkdir -p "$work"
: >"$log"
failed() { tail -n 40 "$log" >&2; echo "error: building dfu-util from $tarball failed at $1 (log: $log)" >&2; exit 1; }

tar -xzf "$tarball" -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
(cd "$src" && autoreconf -fi) >>"$log" 2>&1 || failed autoreconf
(cd "$src" && ./configure -q CFLAGS="-O2") >>"$log" 2>&1 || failed configure
(cd "$src" && nice make -s -C src) >>"$log" 2>&1 || failed make
cp "$src/src/dfu-util" "$out/dfu-util"

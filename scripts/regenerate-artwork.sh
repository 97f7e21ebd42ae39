#!/usr/bin/env bash
# Redraws the images and icons under resources/ from resources/artwork/ArtworkGenerator.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" "$root/build"
"$root/build/zel_artwork" "$root/build/embedded/ElectrolizeRegular.ttf" "$root/resources"

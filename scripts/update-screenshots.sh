#!/usr/bin/env bash
# Retakes the README's screenshots (docs/screenshots) from the real program, through the
# demonstration on the simulated bootloader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshots"
mkdir -p "$out"
"$root/scripts/demo.sh" --headless --outcome absent --screenshots "$out"
"$root/scripts/demo.sh" --headless --no-build --pace normal --outcome good --screenshots "$out"
"$root/scripts/demo.sh" --headless --no-build --pace fast --outcome write-error --screenshots "$out"

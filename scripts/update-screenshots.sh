#!/usr/bin/env bash
# Retakes the README's screenshots (docs/screenshots) from the real program, through the
# demonstration: an update that starts from the virtual ZEL Synth (waiting, entering, ready,
# writing, complete), and one whose write fails (failed).
#   scripts/update-screenshots.sh [--no-build] [--build-dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=()
build_dir=()
while [ $# -gt 0 ]; do
    case "$1" in
        --no-build) build=(--no-build); shift ;;
        --build-dir) build_dir=(--build-dir "$2"); shift 2 ;;
        *) echo "usage: $0 [--no-build] [--build-dir DIR]" >&2; exit 64 ;;
    esac
done
out="$root/docs/screenshots"
mkdir -p "$out"
failed=$(mktemp -d)
trap 'rm -rf "$failed"' EXIT
"$root/scripts/demo.sh" --headless "${build[@]}" "${build_dir[@]}" --pace normal --outcome good --screenshots "$out"
"$root/scripts/demo.sh" --headless --no-build "${build_dir[@]}" --pace fast --outcome write-error --screenshots "$failed"
cp "$failed/failed.png" "$out/failed.png"

#!/usr/bin/env bash
# The demonstration's headless form on both routes: a screenshot of each phase (the script
# itself checks that the window shows each one before it takes its picture), and the image
# in the simulated flash.
# Usage: demo_test.sh <build directory>
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/waiting.sh
source "$here/tests/support/waiting.sh"
# The demonstration's staging folder and the updater's tool folder go in here (TMPDIR).
work=$(mktemp -d -t zel-demo-test.XXXXXX)
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
trap 'zel_end_processes_under "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

#      route       the phases it has pictures of
while read -r route phases; do
    shots="$work/$route"
    output=$("$here/scripts/demo.sh" --headless --no-build --pace fast --route "$route" --build-dir "$1" --screenshots "$shots") ||
        fail "the demonstration on the $route route failed: $output"
    echo "$output"
    for phase in $phases; do
        file "$shots/$phase.png" | grep -q "PNG image data, 700 x 400" || fail "$route route: no $phase screenshot"
    done
    echo "$output" | grep -q "The simulated flash now holds the image." || fail "$route route: the flash does not hold the image"
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$route route: left in the temporary folder: $(ls -A "$TMPDIR")"
    zel_nothing_runs_under "$work" || fail "$route route: left running: $(zel_processes_under "$work")"
done <<'EOF'
midi        waiting entering ready writing complete
bootloader  ready writing complete
EOF
echo "PASS: both routes' screenshots (MIDI: waiting, entering, ready, writing, complete); the flash holds the image; nothing left behind"

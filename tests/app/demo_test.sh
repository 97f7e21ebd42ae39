#!/usr/bin/env bash
# The demonstration's headless form: screenshots of each phase, and the image in the flash.
# Usage: demo_test.sh <build directory>
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
output=$("$here/scripts/demo.sh" --headless --no-build --pace fast --build-dir "$1" --screenshots "$shots")
echo "$output"
for phase in ready writing complete; do
    file "$shots/$phase.png" | grep -q "PNG image data, 700 x 400" || { echo "FAIL: no $phase screenshot"; exit 1; }
done
echo "$output" | grep -q "The simulated flash now holds the image." || { echo "FAIL: the flash does not hold the image"; exit 1; }
echo "PASS: ready, writing and complete screenshots; the flash holds the image"

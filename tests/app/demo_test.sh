#!/usr/bin/env bash
# The demonstration's headless form, every outcome on both routes: a screenshot of each
# phase (the script itself checks that the window shows each one before it takes its
# picture), and what the simulated flash (and, when the image is refused, the instrument)
# got in the end.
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

runs=0
#      outcome      route       what the demonstration must end by saying        the phases it has pictures of
# (grep reads the output from a here-string: "echo | grep -q" fails under pipefail when
# grep stops reading early.)
while read -r outcome route said phases; do
    shots="$work/$outcome-$route"
    output=$("$here/scripts/demo.sh" --headless --no-build --pace fast --route "$route" --outcome "$outcome" \
        --build-dir "$1" --screenshots "$shots" 2>&1) ||
        fail "the demonstration of $outcome on the $route route failed: $output"
    echo "== $outcome, $route route"
    echo "$output"
    for phase in $phases; do
        file "$shots/$phase.png" | grep -q "PNG image data, 700 x 400" || fail "$outcome, $route route: no $phase screenshot"
    done
    case "$said" in
        holds) grep -q "The simulated flash now holds the image." <<<"$output" || fail "$outcome, $route route: the flash does not hold the image" ;;
        lacks) grep -q "The simulated flash does not hold the image." <<<"$output" || fail "$outcome, $route route: the flash was not left alone" ;;
        nothing) ! grep -q "simulated flash" <<<"$output" || fail "$outcome, $route route: a flash result for an instrument that never came" ;;
    esac
    if [ "$outcome" = refused ] && [ "$route" = midi ]; then
        grep -q "The instrument received nothing." <<<"$output" || fail "refused image: the instrument was sent something"
    fi
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$outcome, $route route: left in the temporary folder: $(ls -A "$TMPDIR")"
    zel_nothing_runs_under "$work" || fail "$outcome, $route route: left running: $(zel_processes_under "$work")"
    runs=$((runs + 1))
done <<'EOF_CASES'
good         midi        holds    waiting entering ready focus writing complete
good         bootloader  holds    ready focus writing complete
reset-gone   midi        holds    waiting entering ready focus writing complete
reset-gone   bootloader  holds    ready focus writing complete
write-error  midi        lacks    waiting entering ready focus writing failed
write-error  bootloader  lacks    ready focus writing failed
refused      midi        lacks    refused
refused      bootloader  lacks    refused
absent       midi        nothing  waiting
absent       bootloader  nothing  waiting
EOF_CASES
echo "PASS: every outcome on both routes ($runs runs): the phases' screenshots, the flash (and a refused image: nothing sent); nothing left behind"

#!/usr/bin/env bash
# Redraws the reference images of the panel's looks (tests/ui/references) from the current code.
# Look at them before committing: they are what the visual tests hold the panel to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
ZEL_UPDATE_REFERENCES=1 "$root/build/tests/zel_tests" --gtest_filter='Looks/MainPanelLooks.*'

#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh [--target NAME]... [build-dir] [extra cmake options...]
# Without --target it builds everything (the updater, the tests and their simulators);
# with it only the named targets and what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

targets=()
while [ "${1:-}" = --target ]; do
    [ $# -ge 2 ] || { echo "--target needs a target's name" >&2; exit 64; }
    targets+=(--target "$2")
    shift 2
done

build_dir=${1:-"$root/build"}
shift || true

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build_dir/CMakeCache.txt" ] && generator=()

cmake -S "$root" -B "$build_dir" "${generator[@]}" "$@"
cmake --build "$build_dir" "${targets[@]}" --parallel "$(nproc)"

#!/usr/bin/env bash
# The tests that drive the real program (ctest -L gui, normal build) and the unit tests of
# the sanitizer build (ctest -L unit, AddressSanitizer + UndefinedBehaviorSanitizer), run
# while stress-ng keeps every core busy, several rounds in a row. A test that passes only
# on a quiet machine fails here. Prints one line a suite and round, and a summary; the exit
# status is 0 only when every round passed.
#
#   scripts/test-under-load.sh [--rounds N] [--hogs N] [--no-build]
#
# --rounds  how many rounds in a row [3]
# --hogs    how many CPU hogs stress-ng runs [twice the number of cores]
# --no-build  use build/ and build-sanitize/ as they are
#
# It builds build/ (normal) and build-sanitize/ (-DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
# first. The logs of each run go to build/under-load/. Not part of run-tests.sh: a round
# takes some minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
hogs=$((2 * $(nproc)))
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --hogs) hogs=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        *) sed -n '2,/^set -e/s/^# \{0,1\}//p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done

command -v stress-ng >/dev/null 2>&1 || "$root/scripts/install-deps.sh" test
if [ "$build" -eq 1 ]; then
    "$root/scripts/build.sh" "$root/build"
    "$root/scripts/build.sh" "$root/build-sanitize" -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi

logs="$root/build/under-load"
mkdir -p "$logs"
hog=""
stop_hogs() {
    [ -n "$hog" ] || return 0
    kill -TERM "$hog" 2>/dev/null || true
    wait "$hog" 2>/dev/null || true
    hog=""
}
trap stop_hogs EXIT

stress-ng --cpu "$hogs" --cpu-load 100 --timeout 0 --quiet &
hog=$!
hogs_up() { [ "$(pgrep -c -P "$hog" || true)" -ge "$hogs" ]; }
for _ in $(seq 600); do hogs_up && break; sleep 0.1; done
hogs_up || { echo "stress-ng did not start its $hogs hogs" >&2; exit 1; }

failed=0
summary=()
# run_suite NAME BUILD_DIR CTEST_ARGS...: one suite in one round; prints its line.
run_suite() {
    local name=$1 dir=$2 log started took status=0 passed total counts load
    shift 2
    log="$logs/round$round-$name.log"
    started=$SECONDS
    (cd "$dir" && ctest --output-on-failure "$@") > "$log" 2>&1 || status=$?
    took=$((SECONDS - started))
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    counts=$(sed -n 's/^\([0-9]*\)% tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\3 \2/p' "$log" | tail -n 1)
    total=${counts%% *}
    total=${total:-0}
    passed=0
    [ -n "$counts" ] && passed=$((total - ${counts##* }))
    [ "$status" -eq 0 ] || failed=$((failed + 1))
    local line
    line=$(printf 'round %d  %-9s %3d/%-3d passed  %5d s  load %s' "$round" "$name" "$passed" "$total" "$took" "$load")
    # ctest lists each failed test as "<TAB>503 - name (Failed)".
    [ "$status" -eq 0 ] || line="$line  FAILED: $(grep -E '^[[:space:]]*[0-9]+ - ' "$log" | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(.*//' | tr '\n' ' ' || true)(see $log)"
    echo "$line"
    summary+=("$line")
}

echo "$hogs CPU hogs on $(nproc) cores; $rounds rounds"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for round in $(seq "$rounds"); do
    run_suite gui "$root/build" -L gui
    run_suite sanitize "$root/build-sanitize" -L unit --parallel "$(nproc)"
done
stop_hogs

echo
echo "Under load ($hogs hogs, $(nproc) cores):"
printf '  %s\n' "${summary[@]}"
[ "$failed" -eq 0 ] && echo "every round passed" || echo "$failed suite runs failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build and
# once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test

# Rebuilds of the same sources (the second build tree, a later run in another clone) come from
# the compiler cache; a fresh machine simply compiles. Paths are hashed relative to the tree.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# ON: a test package that is missing stops the run, rather than leaving its tests out.
"$root/scripts/build.sh" "$root/build" -DZEL_BUILD_TESTS=ON
(cd "$root/build" && ctest --output-on-failure --parallel "$(nproc)")

# JUCE keeps some singletons until exit on purpose; leak checking would only report those.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$root/build-sanitize" -DZEL_BUILD_TESTS=ON -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# The sanitizers watch the code in the unit and simulator tests; the real program's long
# end-to-end cases ran above and would only double the run's time here.
(cd "$root/build-sanitize" && ctest --output-on-failure --parallel "$(nproc)" --label-exclude 'benchmark|gui')

# The Windows build, cross-compiled and run under Wine, when the toolchain and Wine are here
# (the set-up installs them): its resources, the folder a user gets, the window with a
# dfu-util test double, and whole updates with the real dfu-util.exe on the simulated
# bootloader and the virtual ZEL Synth (the simulators of the normal build).
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
    "$root/scripts/build-windows.sh" "$root/build-windows"
    bash "$root/tests/windows/resources_test.sh" "$root/build-windows/stage/ZEL Synth Firmware Updater.exe"
    bash "$root/tests/windows/stage_test.sh" "$root/build-windows/stage"
    bash "$root/tests/windows/wine_smoke_test.sh" "$root/build-windows" \
        "$root/build/tests/simulator/make_dfuse_image" "$root/build-windows/screenshots"
    bash "$root/tests/windows/wine_e2e_test.sh" "$root/build-windows" "$root/build" "$root/build-windows/screenshots"
    # The USB arrival watch's message-only window, told of an arrival as Windows tells it, alone
    # and in the real updater, which then finds the bootloader by that arrival's probe.
    bash "$root/tests/windows/usb_arrival_test.sh" "$root/build-windows/usb-arrival" \
        "$root/build-windows" "$root/build" "$root/build-windows/screenshots"
    # The release command's own test (two package.sh runs with other settings, a refused
    # firmware, and the same commit built again in a second folder, compared byte for byte)
    # builds both downloads from scratch several times, far longer than this run may take:
    # it runs on its own (README, "Making a release").
fi

# The Debian package of the normal build: lintian, and the program started from its install root.
deb=$(bash "$root/packaging/linux/make-deb.sh" "$root/build" "$root/build/package")
bash "$root/tests/packaging/deb_test.sh" "$deb" "" "$root/build/screenshots"

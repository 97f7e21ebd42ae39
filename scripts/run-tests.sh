#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build and
# once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure --parallel "$(nproc)")

# JUCE keeps some singletons until exit on purpose; leak checking would only report those.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$root/build-sanitize" -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-sanitize" && ctest --output-on-failure --parallel "$(nproc)" --label-exclude benchmark)

# The Windows build, cross-compiled and run under Wine, when the toolchain and Wine are here
# (the set-up installs them).
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
    "$root/scripts/build-windows.sh" "$root/build-windows"
    exe=$(find "$root/build-windows/stage" -maxdepth 1 -name '*.exe' ! -name 'dfu-util.exe' | head -n 1)
    bash "$root/tests/windows/resources_test.sh" "$exe"
    bash "$root/tests/windows/wine_smoke_test.sh" "$root/build-windows/stage" "$root/build-windows/screenshots"
fi

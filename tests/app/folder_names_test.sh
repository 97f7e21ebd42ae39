#!/usr/bin/env bash
# Folder names that are not UTF-8 (an archive unpacked with a legacy code page, a USB stick
# mounted with another character set), through the real updater on the simulated bootloader:
# it never crashes; it works, or its reason line says which folder it cannot use.
#
#   case          what is not UTF-8                          what must come of it
#   own-folder    the folder the updater lies in             the window waits, the reason names
#                                                            that folder; no tool runs
#   home          HOME, no image in place                    the window waits with the missing
#                                                            image's reason
#   environment   HOME, TMPDIR, XDG_DATA_HOME,               complete: the tool's folder is made in
#                 XDG_CACHE_HOME (XDG_RUNTIME_DIR is fine)   XDG_RUNTIME_DIR, the flash holds the image
#   no-place      TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME,   the window waits, the reason says there
#                 HOME                                       is no private folder, naming them
#
# Usage: folder_names_test.sh <updater executable> <build directory> <case> [screenshot directory]
# Run it through private_instance.sh.
set -euo pipefail
app=$1
build=$2
case_name=$3
shots=${4:-"$build/screenshots"}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/app/status_panel.sh"
# shellcheck source=./stage.sh
source "$here/app/stage.sh"
# shellcheck source=../support/waiting.sh
source "$here/support/waiting.sh"

fail() {
    echo "FAIL ($case_name): $*"
    [ -f "${shot:-}" ] && cp "$shot" "$shots/names-$case_name-at-failure.png" && echo "the window at that moment: $shots/names-$case_name-at-failure.png"
    [ -f "${work:-}/updater.log" ] && echo "the updater printed:" && tail -n 20 "$work/updater.log"
    exit 1
}

zel_read_build_settings "$build"
work=$(mktemp -d -t zel-names.XXXXXX)
updater=""
cleanup() {
    [ -n "$updater" ] && kill -9 "$updater" 2>/dev/null || true
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"
shot="$work/window.png"

# "café" in Latin-1: the byte 0xE9 alone is not UTF-8.
latin1=$(printf 'caf\351')
mkdir -p "$work/$latin1" "$work/runtime" "$work/started from"
chmod 700 "$work/runtime"

stage="$work/ZEL names $case_name"
[ "$case_name" = own-folder ] && stage="$work/$latin1/ZEL names $case_name"
zel_stage "$build" "$app" "$stage"
device=$zel_device
printf 'vendor=%s\nproduct=%s\n' "$zel_vendor" "$zel_product" > "$device/sim.conf"
[ "$case_name" = home ] || zel_make_image "$build" "$stage" 65536

environment=(HOME="$work/$latin1")
case "$case_name" in
    own-folder | home) environment+=(TMPDIR="$work/runtime") ;;
    environment) environment+=(TMPDIR="$work/$latin1" XDG_DATA_HOME="$work/$latin1" XDG_CACHE_HOME="$work/$latin1"
                               XDG_RUNTIME_DIR="$work/runtime") ;;
    no-place) environment+=(TMPDIR="$work/$latin1" XDG_RUNTIME_DIR="$work/$latin1" XDG_CACHE_HOME="$work/$latin1") ;;
    *) echo "unknown case '$case_name' (own-folder, home, environment, no-place)" >&2; exit 2 ;;
esac

zel_start_xvfb
zel_status_route=bootloader
(cd "$work/started from" && exec env "${environment[@]}" "$zel_staged_app") >"$work/updater.log" 2>&1 &
updater=$!
window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared (exit: $(wait "$updater"; echo $?))"

held() { # WORDS: the window waits, its reason line holding the words
    zel_wait_for_phase "$window" waiting-held 60 "$shot" >/dev/null || fail "the window never waited with a reason"
    reason=$(zel_reason_text "$shot")
    # OCR may break a word at its hyphen across lines: compared without blanks.
    local squeezed=${reason,,}
    squeezed=${squeezed//[[:space:]]/}
    [[ "$squeezed" == *"${1// /}"* ]] || fail "the reason line reads \"$reason\", not \"$1\""
    kill -0 "$updater" 2>/dev/null || fail "the updater has ended"
    echo "  the reason line: $reason"
}

case "$case_name" in
    own-folder)
        held "utf-8"
        [ ! -e "$device/runs" ] || fail "dfu-util ran from a folder the updater cannot name"
        ;;
    home)
        held "missing"
        ;;
    environment)
        zel_wait_for_phase "$window" ready 30 "$shot" >/dev/null || fail "the bootloader was never offered"
        ls -d "$work/runtime"/zel-updater-* >/dev/null 2>&1 || fail "the tool's folder is not in XDG_RUNTIME_DIR"
        xdotool mousemove --window "$window" 510 185 click 1
        zel_wait_for_phase "$window" complete 60 "$shot" >/dev/null || fail "the update never completed"
        cmp -s "$stage/firmware.bin" "$device/flash.bin" || fail "the flash does not hold the image"
        ;;
    no-place)
        held "utf-8"
        ;;
esac

kill -0 "$updater" 2>/dev/null || fail "the updater has ended"
cp "$shot" "$shots/names-$case_name.png"
echo "PASS ($case_name): no crash; $( [ "$case_name" = environment ] && echo "the update completed" || echo "the reason line says why it waits")"

#!/bin/sh
# Checks the stand-in libasound.so.2 under Wine: a Windows program lists the MIDI
# outputs through winmm (winealsa underneath) and sends the bootloader request to the
# virtual ZEL Synth, which must record it, leave the port list and write the USB
# device's "present" file.
#   wine-midi-check.sh LIB_DIR WINMM_SYSEX_SEND_EXE [SCRATCH_DIR]
# LIB_DIR holds the stand-in; the .exe is winmm_sysex_send.c cross-compiled. Uses a
# private Wine prefix in SCRATCH_DIR (default: a new folder under /tmp, removed again
# when all pass), run headless.
# Wine 8 may crash while exiting after MIDI use, so its exit status is not looked at.
set -u

if [ $# -lt 2 ]; then
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
lib_dir=$(cd "$1" && pwd) || exit 2
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
own_scratch=
if [ $# -ge 3 ]; then
    scratch=$3
else
    scratch=$(mktemp -d /tmp/wine-midi-check.XXXXXX) || exit 2
    own_scratch=1
fi
mkdir -p "$scratch" && scratch=$(cd "$scratch" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
helper=$here/../instrument/virtual-zel-synth.sh

if [ -n "${WINE:-}" ]; then
    wine=$WINE
elif [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
else
    wine=wine
fi

request="F0 7D 5A 45 4C 01 42 4F 4F 54 4C 4F 41 44 45 52 00 F7"
failures=0
check() { # description, then a test command
    description=$1
    shift
    if "$@"; then
        echo "ok   $description"
    else
        echo "FAIL $description"
        failures=$((failures + 1))
    fi
}

WINEPREFIX=$scratch/wineprefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -u > "$scratch/wineboot.log" 2>&1
fi

# The request goes out before the bootloader can be there: present = now + delay.
before=$(date +%s%3N)
"$helper" "$scratch/synth" --lib-dir "$lib_dir" --request "$request" --delay-ms 1500 -- \
    "$wine" "$exe" "ZEL Synth" $request > "$scratch/output.txt" 2> "$scratch/wine.log"
after=$(date +%s%3N)
tr -d '\r' < "$scratch/output.txt" > "$scratch/output"
sed 's/^/    /' "$scratch/output"

midi=$scratch/synth/midi
check "winmm lists the synth by client and port name" grep -qx "output 1: ZEL Synth - ZEL Synth MIDI 1" "$scratch/output"
check "the SysEx went out" grep -qx "sent to ZEL Synth - ZEL Synth MIDI 1" "$scratch/output"
check "the synth received exactly the request" \
    test "$(cat "$midi/received" 2> /dev/null)" = "ZEL Synth|ZEL Synth MIDI 1|$request"
check "the synth's port is gone" test "$(cat "$midi/ports.conf")" = "Midi Through | Midi Through Port-0"
present=$(cat "$scratch/synth/usb/present" 2> /dev/null || echo 0)
check "the bootloader appears 1500 ms after the request" \
    test "$present" -ge $((before + 1500)) -a "$present" -le $((after + 1500))

"${WINESERVER:-wineserver}" -k > /dev/null 2>&1 || true
if [ $failures -eq 0 ] && [ -n "$own_scratch" ]; then
    rm -rf "$scratch"
    echo "all passed"
    exit 0
fi
echo "$([ $failures -eq 0 ] && echo "all passed" || echo FAILED) (scratch: $scratch)"
[ $failures -eq 0 ]

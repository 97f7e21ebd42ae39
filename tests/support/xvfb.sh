# Sourced by the tests that need a real display: starts a private Xvfb and exports DISPLAY.
# Defines zel_screenshot FILE [WINDOW], zel_wait_for_window NAME [SECONDS] [PID] (1: none
# within SECONDS, 2: process PID ended first) and
# zel_wait_for_no_window NAME [SECONDS]: a killed program's window leaves the display only
# once the X server has handled its closed connection; on a busy machine that comes late,
# and a window search for the next start could find the dying one.
zel_no_window() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
zel_wait_for_no_window() { zel_wait_until "${2:-60}" zel_no_window "$1"; }

# zel_wait_for_size WINDOW WxH [SECONDS], and the helpers of waiting.sh.

# shellcheck source=./waiting.sh
source "$(dirname "${BASH_SOURCE[0]}")/waiting.sh"

zel_start_xvfb() {
    local fdfile
    # On a busy machine a server can be slow to come up, or die at its start: each is waited
    # for until it answers (30 s), and another is started if it did not.
    for _ in 1 2 3; do
        fdfile=$(mktemp)
        # -noreset: a server with no client left resets itself, and a program that connects
        # during that reset is refused (seen: about 1 in 80 connections while xdotool polls).
        Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
        ZEL_XVFB_PID=$!
        for _ in $(seq 300); do
            [ -s "$fdfile" ] && break
            kill -0 "$ZEL_XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        export DISPLAY=":$(cat "$fdfile")"
        rm -f "$fdfile"
        for _ in $(seq 300); do
            xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
            kill -0 "$ZEL_XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$ZEL_XVFB_PID" 2>/dev/null || true
    done
    echo "zel_start_xvfb: no X server answered (DISPLAY $DISPLAY)" >&2
    return 1
}

zel_stop_xvfb() {
    [ -n "${ZEL_XVFB_PID:-}" ] || return 0
    kill "$ZEL_XVFB_PID" 2>/dev/null || true
    zel_wait_until 30 eval '! kill -0 "$ZEL_XVFB_PID" 2>/dev/null' || kill -9 "$ZEL_XVFB_PID" 2>/dev/null || true
    wait "$ZEL_XVFB_PID" 2>/dev/null || true
    ZEL_XVFB_PID=""
}

zel_wait_for_window() {
    local name=$1 seconds=${2:-60} pid=${3:-} id="" deadline
    deadline=$((SECONDS + seconds))
    while :; do
        id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        # A program that has ended shows no window later: no point waiting out the deadline.
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || return 2
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# zel_wait_for_size WINDOW WxH [SECONDS]: the window may be mapped a moment before it has
# taken its content's size. Prints the size it ended with; fails when that is not the one
# asked for.
zel_wait_for_size() {
    local geometry="" deadline=$((SECONDS + ${3:-60}))
    while :; do
        geometry=$(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p')
        [ "$geometry" = "$2" ] && break
        [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.1
    done
    echo "$geometry"
    [ "$geometry" = "$2" ]
}

# zel_screenshot FILE [WINDOW]: the whole screen, or one window only.
zel_screenshot() {
    if [ -n "${2:-}" ]; then
        xwd -id "$2" -silent | convert xwd:- "png:$1"
    else
        xwd -root -silent | convert xwd:- "png:$1"
    fi
}

#!/usr/bin/env bash
# README's block that runs the updater by hand on a virtual ZEL Synth, taken from README.md
# and run as it is written there (bash, from a folder whose build/ and tests/ are the build
# tree and the sources): the synth's port must get this build's bootloader request, the
# synth must restart into the simulated bootloader, and the window must offer UPDATE.
# The block writes to /tmp/zel and /tmp/synth, so it runs in a mount namespace of its own
# with an empty tmpfs on each of the two: whatever the machine keeps there is neither touched
# nor seen, and nothing is left behind. (Not a tmpfs on all of /tmp: the sources or the build
# may live under it.)
# Usage: readme_by_hand_test.sh <build directory>
set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  block: /' "$log"; exit 1; }

# Directly as root, or in a user namespace where unprivileged ones are allowed (as
# private_instance.sh does). A mount point that had to be made for it is removed after.
if [ "${ZEL_README_PRIVATE_TMP:-}" != 1 ]; then
    made=()
    for point in /tmp/zel /tmp/synth; do
        [ -d "$point" ] || { mkdir "$point" && made+=("$point"); }
    done
    remove_made() { [ ${#made[@]} -eq 0 ] || rmdir "${made[@]}" 2>/dev/null || true; }
    mount_private='mount -t tmpfs -o mode=1777 zel-readme-zel /tmp/zel && mount -t tmpfs -o mode=1777 zel-readme-synth /tmp/synth'
    for namespaces in "--mount" "--user --map-root-user --mount"; do
        # shellcheck disable=SC2086 # the options are words on purpose
        if unshare $namespaces --propagation private sh -c "$mount_private" 2>/dev/null; then
            status=0
            # shellcheck disable=SC2086
            unshare $namespaces --propagation private \
                sh -c "$mount_private && ZEL_README_PRIVATE_TMP=1 exec \"\$@\"" sh bash "$0" "$build" || status=$?
            remove_made
            exit "$status"
        fi
    done
    remove_made
    fail "no mount namespace of our own for private /tmp/zel and /tmp/synth (the block writes there)"
fi

# shellcheck source=../support/xvfb.sh
source "$here/tests/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/tests/app/status_panel.sh"
# shellcheck source=./stage.sh
source "$here/tests/app/stage.sh"

# The first sh block after the marker line.
block=$(awk '/^<!-- tests\/app\/readme_by_hand_test.sh /{found=1; next}
             found && /^```sh$/{inside=1; next}
             inside && /^```$/{exit}
             inside{print}' "$here/README.md")
[ -n "$block" ] || fail "no block after the marker in README.md"
grep -q '^ZEL_SIMULATED_ALSA_LIB_DIR=' <<<"$block" || fail "the block taken from README.md does not start the updater: $block"

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-readme-test.XXXXXX")
ln -s "$build" "$work/build"
ln -s "$here/tests" "$work/tests"
printf '%s\n' "$block" > "$work/block.sh"
log="$work/block.log"

zel_start_xvfb
cleanup() {
    zel_end_processes_under /tmp/zel
    zel_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

# The updater's tool folder goes into the test's own folder too.
(cd "$work" && TMPDIR="$work" exec bash -e block.sh) > "$log" 2>&1 &
runner=$!

# What the test expects comes from the build's settings too; the synth restarts only on
# exactly this request, so a block that sent another one never gets past "entering".
zel_read_build_settings "$build" || fail "no build settings in $build"
app="/tmp/zel/ZEL Synth Firmware Updater"
window=""
find_window() { window=$(xdotool search --onlyvisible --name "ZEL Synth Firmware Updater" 2>/dev/null | head -n 1); [ -n "$window" ]; }
# A block that stops early (a command that fails) ends the wait at once.
window_or_end() { find_window || ! kill -0 "$runner" 2>/dev/null; }
zel_wait_until 120 window_or_end || fail "no window within 120 s"
[ -n "$window" ] || find_window || fail "the block ended without a window"
[ -x "$app" ] || fail "the block did not stage the updater in /tmp/zel"

shot="$work/shot.png"
zel_wait_for_phase "$window" ready 120 "$shot" || fail "the window never showed \"Device is now in Bootloader Mode.\""
[ "$(cat /tmp/synth/midi/received)" = "ZEL Synth|ZEL Synth MIDI 1|$zel_request" ] ||
    fail "the synth's port received, one message a line:
$(cat /tmp/synth/midi/received 2>/dev/null)
expected exactly: ZEL Synth|ZEL Synth MIDI 1|$zel_request"
grep -q 'restarts into the bootloader' /tmp/synth/midi/instrument.log || fail "the synth did not restart into its bootloader"

# The updater (the block's last command) quits as a user closes it, and the block ends with it.
updater=$(zel_processes_under /tmp/zel | awk '{print $1; exit}')
[ -n "$updater" ] || fail "no updater runs from /tmp/zel"
kill -TERM "$updater"
zel_wait_until 60 eval '! kill -0 "$runner" 2>/dev/null' || fail "the updater did not quit on SIGTERM within 60 s"
zel_nothing_runs_under /tmp/zel || fail "left running: $(zel_processes_under /tmp/zel)"
echo "PASS: README's by-hand block: the synth got \"$zel_request\" and restarted, and the window offers UPDATE"

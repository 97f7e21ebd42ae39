#!/usr/bin/env bash
# Nothing written goes astray, through the real updater on the simulated bootloader (and the
# virtual ZEL Synth where the MIDI side takes part). The updater is staged in a fresh folder
# beside the dfu-util wrapper and a 64 KiB image; what the window shows is read from
# screenshots (status_panel.sh), what the unit got from the simulated flash. One case a run:
#
#   case              what is done                                   what must come of it
#   full-tmp          TMPDIR on a tmpfs with no space left, under    failed, nothing sent to the unit;
#                     a long folder name                             the reason line ends with the cause
#   nearly-full-tmp   TMPDIR on a tmpfs with 20 KiB left, likewise   likewise
#   readonly-tmp      TMPDIR on a read-only tmpfs                    complete from the runtime folder,
#                                                                    nothing in the working folder
#   folder-removed    the tool's folder deleted while waiting,       ready, complete
#                     then the bootloader plugged in
#   foreign-folder    the tool's folder deleted while waiting and    a new folder of its own; nothing
#                     made again by someone else with mode 0777      written into the other one, which
#                     under the same name, then the bootloader       outlives the updater; complete
#                     plugged in
#   killed-instance-  an updater SIGKILLed after its probes found    the next start removes the killed
#   folder            the bootloader; a folder whose marker names    one's folder and leaves the other
#                     a live process; an unmarked folder             two alone; complete
#   foreign-device    0483:df11 on the bus from the start, the       never opened; complete
#                     bootloader plugged in later
#   foreign-at-click  the bootloader gone before the click, the      failed, 0483:df11 never opened,
#                     foreign device left                            nothing written
#   runtime-device    a DFU run-time device with the bootloader's    never opened (no detach, probe or
#                     id on the bus from the start, no image, then   write); the window keeps waiting
#                     a good one
#   claimed-bootloader  the bootloader on the bus, its interface     waits with the reason, UPDATE not
#                     refused (another program holds it); then       offered; then ready, complete
#                     the claim succeeds again
#   dfuse-overlap     DfuSe elements that overlap                    held before UPDATE, nothing written
#   dfuse-ascending-shared-page   ascending DfuSe elements sharing   complete, the flash holds all
#                     erase pages (also with dfu-util 0.9 and a
#                     listing that names no layout)
#   dfuse-coming-back an element back on a page erased before        held before UPDATE, nothing written
#                     (also with a listing that hangs)
#   dfuse-outside     an element past the end of the memory          held before UPDATE, nothing written
#   dfuse-outside-listing-fails   the same, with no listing          offered, the write fails: never complete
#   dfuse-zero-size   a DfuSe element of no bytes                    held before UPDATE, nothing written
#   dfuse-good        two DfuSe elements on pages of their own       complete, the flash holds both
#   sighup, sigquit   the signal mid-write                           asks; the write goes on to the end
#   sigkill           the updater killed mid-write                   dfu-util writes the whole image
#   last-probe        the bootloader comes at the 60th probe         ready, complete (over a minute)
#   two-ports         "Not ZEL Synth" listed before the synth        the request goes to the synth only
#   ports-of-one-device  the synth with two ports ("MIDI 1", "MIDI 2")  the request at once, to "MIDI 1" only
#   two-devices       two synths of the same name                    the request after the moment to pick,
#                                                                    to one of them only
#   flapping-port     two synths, and another program's port that    the request after the moment to pick,
#                     comes and goes every second                    not held back by the flapping port
#   printing-daemon   the tool's first run leaves a daemon in a      the window appears all the same; the
#                     session of its own printing into its output    daemon is gone
#   chatty-write      the write held at a block while the tool       the reason line says the write has not
#                     prints a line every half second                moved; complete once it goes on
#
# None may end in "complete" without the whole image in the flash.
# Usage: guarded_write_test.sh <updater executable> <build directory> <case> [screenshot directory]
# Run it through private_instance.sh; the tmpfs cases make a mount namespace of their own.
set -euo pipefail
app=$1
build=$2
case_name=$3
shots=${4:-"$build/screenshots"}
here=$(cd "$(dirname "$0")/.." && pwd)

# The cases with a small temporary folder mount it in a mount namespace of their own.
case "$case_name" in
    full-tmp | nearly-full-tmp | readonly-tmp)
        if [ "${ZEL_GUARDED_NAMESPACE:-}" != 1 ]; then
            for namespaces in "--mount" "--user --map-root-user --mount"; do
                # shellcheck disable=SC2086 # the options are words on purpose
                if unshare $namespaces --propagation private true 2>/dev/null; then
                    # shellcheck disable=SC2086
                    ZEL_GUARDED_NAMESPACE=1 exec unshare $namespaces --propagation private bash "$0" "$@"
                fi
            done
            echo "FAIL ($case_name): no mount namespace can be made here (unshare -m)"
            exit 1
        fi ;;
esac

# shellcheck source=../support/xvfb.sh
source "$here/support/xvfb.sh"
# shellcheck source=./status_panel.sh
source "$here/app/status_panel.sh"
# shellcheck source=./stage.sh
source "$here/app/stage.sh"

zel_read_build_settings "$build"
work=$(mktemp -d -t zel-guarded.XXXXXX)
updater=""
cleanup() {
    [ -n "$updater" ] && kill -9 "$updater" 2>/dev/null || true
    [ -f "${stage:-}/daemon.pid" ] && kill -9 "$(cat "$stage/daemon.pid")" 2>/dev/null || true
    for pid in $(tool_pids); do kill -9 "$pid" 2>/dev/null || true; done
    zel_stop_xvfb
    [ -n "${small:-}" ] && mountpoint -q "$small" 2>/dev/null && umount "$small"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"
shot="$work/window.png"
fail() {
    echo "FAIL ($case_name): $*"
    [ -f "$shot" ] && cp "$shot" "$shots/guarded-$case_name-at-failure.png" && echo "the window at that moment: $shots/guarded-$case_name-at-failure.png"
    [ -f "${device:-}/log" ] && echo "the simulated unit's log, its end:" && tail -n 5 "$device/log"
    exit 1
}

stage="$work/ZEL guarded $case_name"
zel_stage "$build" "$app" "$stage"
device=$zel_device
maker="$build/tests/simulator/make_dfuse_image"
zel_make_image "$build" "$stage" 65536
printf 'vendor=%s\nproduct=%s\n' "$zel_vendor" "$zel_product" > "$device/sim.conf"
setting() { echo "$1=$2" >> "$device/sim.conf"; }
started_from="$work/started from"
mkdir -p "$started_from" "$work/tmp"

# The dfu-util processes that run on this case's simulated unit (found by their ZEL_SIM_DIR).
tool_pids() {
    local pid
    for pid in $(pgrep -x dfu-util 2>/dev/null || true); do
        { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "ZEL_SIM_DIR=${device:-/nonexistent}" && echo "$pid"
    done
    return 0
}
download_pid() {
    local pid
    for pid in $(tool_pids); do
        { tr '\0' ' ' < "/proc/$pid/cmdline"; } 2>/dev/null | grep -q -- " -D " && { echo "$pid"; return 0; }
    done
    return 1
}
wait_until() { # SECONDS WHAT COMMAND...: polls the command until it succeeds
    local seconds=$1 what=$2 deadline
    shift 2
    deadline=$(( $(date +%s) + seconds ))
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "waited $seconds s for $what"
        sleep 0.1
    done
}
blocks_written() { grep -c '^DNLOAD block=[0-9]* length=[1-9]' "$device/log" 2>/dev/null || true; }
nothing_written() { ! grep -q '^DNLOAD' "$device/log" 2>/dev/null && [ ! -e "$device/flash.bin" ]; }
flash_whole() { cmp -s "$stage/firmware.bin" "$device/flash.bin"; }
runs() { cat "$device/runs" 2>/dev/null || echo 0; }
runs_at_least() { [ "$(runs)" -ge "$1" ]; }
blocks_at_least() { [ "$(blocks_written)" -ge "$1" ]; }
foreign_untouched() { [ ! -e "$device/foreign.log" ] || fail "the foreign DFU device was touched: $(cat "$device/foreign.log")"; }
runtime_untouched() { [ ! -e "$device/runtime.log" ] || fail "the run-time device was touched: $(cat "$device/runtime.log")"; }

start_updater() { # [environment assignments...]: the updater on the bootloader's route, with a
    # temporary folder of this run's own (so that a folder left by a killed updater goes too)
    zel_status_route=bootloader
    (cd "$started_from" && exec env TMPDIR="$work/tmp" "$@" "$zel_staged_app") >"$work/updater.log" 2>&1 &
    updater=$!
    window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared ($(cat "$work/updater.log"))"
}
start_updater_with_synth() { # SYNTH-OPTION: the updater on the MIDI route, the virtual synth
    # attached (--ignores: it takes the request but never restarts; --unplugged: no port yet)
    zel_status_route=midi
    zel_start_with_synth "$build" "$work" "$device" "$1"
    updater=$zel_updater
    window=$(zel_wait_for_window "ZEL Synth Firmware Updater" 60) || fail "no window appeared"
}
click_update() { xdotool mousemove --window "$window" 510 185 click 1; }
expect_phase() { # PHASE SECONDS
    zel_wait_for_phase "$window" "$1" "$2" "$shot" || fail "the window never showed the $1 phase"
}

zel_start_xvfb
# On a loaded machine the server may take a while to answer after it has named its display.
display_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }
wait_until 60 "the X server on $DISPLAY to answer" display_answers

case "$case_name" in
    full-tmp | nearly-full-tmp)
        # Deep under a long folder name: the reason line still ends with the cause.
        small="$work/a folder with a long name, for the temporary files of this test, longer than a reason line/and a folder in it/small-tmp"
        mkdir -p "$small"
        mount -t tmpfs -o size=64k,mode=1777 zel-small-tmp "$small"
        if [ "$case_name" = full-tmp ]; then
            dd if=/dev/zero of="$small/filler" bs=4k 2>/dev/null || true
        else
            dd if=/dev/zero of="$small/filler" bs=4k count=11 2>/dev/null
        fi
        echo "  the temporary folder: $(df -k --output=avail "$small" | tail -n 1 | xargs) KiB free"
        start_updater TMPDIR="$small"
        expect_phase ready 30
        click_update
        expect_phase failed 60
        nothing_written || fail "something was sent to the unit: $(grep DNLOAD "$device/log" | head -n 3)"
        [ -z "$(download_pid || true)" ] || fail "dfu-util still writes"
        [ -z "$(find "$started_from" -mindepth 1 -print -quit)" ] || fail "files landed in the working folder: $(ls -A "$started_from")"
        reason=$(zel_reason_text "$shot")
        echo "  the reason line reads: $reason"
        echo "$reason" | grep -qi "no space left" || fail "the reason line does not give the cause: \"$reason\""
        echo "$reason" | grep -qi "small-tmp" || fail "the reason line does not name the folder: \"$reason\""
        echo "PASS ($case_name): the update failed with its reason line; nothing was sent to the unit"
        ;;

    readonly-tmp)
        small="$work/small-tmp"
        runtime="$work/runtime"
        mkdir -p "$small" "$runtime"
        chmod 700 "$runtime"
        mount -t tmpfs -o size=1m,ro zel-readonly-tmp "$small"
        setting poll_timeout_ms 5
        start_updater TMPDIR="$small" XDG_RUNTIME_DIR="$runtime"
        expect_phase ready 30
        folder=$(find "$runtime" -maxdepth 1 -name 'zel-updater-*' | head -n 1)
        [ -n "$folder" ] || fail "no tool folder in the runtime folder $runtime"
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        [ -z "$(find "$started_from" -mindepth 1 -print -quit)" ] || fail "files landed in the working folder: $(ls -A "$started_from")"
        echo "PASS ($case_name): the tool ran in $folder; complete, the flash holds the image"
        ;;

    folder-removed)
        setting present_file 1
        start_updater
        wait_until 30 "two probe runs" runs_at_least 2
        folder=$(find "$work/tmp" -maxdepth 1 -name 'zel-updater-*' | head -n 1)
        [ -n "$folder" ] && [ -d "$folder" ] || fail "no tool folder in $work/tmp"
        rm -rf "$folder"
        before=$(runs)
        wait_until 30 "probes after the folder went" runs_at_least $((before + 2))
        : > "$device/present"
        expect_phase ready 30
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        echo "PASS ($case_name): the folder was made again; the bootloader plugged in afterwards was written"
        ;;

    foreign-folder)
        setting present_file 1
        start_updater
        wait_until 30 "two probe runs" runs_at_least 2
        folder=$(find "$work/tmp" -maxdepth 1 -name 'zel-updater-*' | head -n 1)
        [ -n "$folder" ] && [ -d "$folder" ] || fail "no tool folder in $work/tmp"
        rm -rf "$folder"
        mkdir "$folder"
        chmod 0777 "$folder"
        before=$(runs)
        wait_until 30 "probes after the folder was replaced" runs_at_least $((before + 2))
        : > "$device/present"
        expect_phase ready 30
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        [ -z "$(ls -A "$folder")" ] || fail "written into the other folder: $(ls -A "$folder")"
        own=$(find "$work/tmp" -maxdepth 1 -name 'zel-updater-*' -perm 0700 | head -n 1)
        [ -n "$own" ] || fail "no folder of the updater's own beside the other one"
        kill -TERM "$updater"
        wait_until 30 "the updater to quit" sh -c "! kill -0 $updater 2>/dev/null"
        updater=""
        [ -d "$folder" ] && [ "$(stat -c %a "$folder")" = 777 ] || fail "the other folder was removed or changed"
        [ ! -e "$own" ] || fail "the updater's own folder stayed behind"
        echo "PASS ($case_name): the tool ran in $own; nothing written into the other folder, which is still there"
        ;;

    killed-instance-folder)
        setting present_file 1
        : > "$device/present"
        start_updater
        expect_phase ready 30
        killed=$(find "$work/tmp" -maxdepth 1 -name 'zel-updater-*' | head -n 1)
        [ -n "$killed" ] && [ -f "$killed/-v" ] || fail "no probe's read-out in a tool folder in $work/tmp"
        kill -KILL "$updater"
        wait_until 10 "the updater to end" sh -c "! kill -0 $updater 2>/dev/null"
        updater=""
        no_tool_runs() { [ -z "$(tool_pids)" ]; }
        wait_until 30 "the killed updater's dfu-util to end" no_tool_runs
        zel_wait_for_no_window "ZEL Synth Firmware Updater" 30 || fail "the killed updater's window stayed"
        [ -d "$killed" ] || fail "the killed updater's folder went by itself"
        # One whose marker names a live process (this shell, as the updater writes it), and
        # one without a marker.
        live="$work/tmp/zel-updater-live01"
        unmarked="$work/tmp/zel-updater-nomark"
        mkdir -m 0700 "$live" "$unmarked"
        printf 'zel-updater\npid=%s\nstarted=%s\nboot=%s\n' "$$" "$(sed 's/.*) //' "/proc/$$/stat" | cut -d' ' -f20)" \
            "$(cat /proc/sys/kernel/random/boot_id)" > "$live/.zel-updater-owner"
        cp "$stage/ZEL_Main.dfu" "$live/"
        cp "$stage/ZEL_Main.dfu" "$unmarked/"
        start_updater
        folder_gone() { [ ! -e "$killed" ]; }
        wait_until 30 "the killed updater's folder to be removed" folder_gone
        [ -f "$live/ZEL_Main.dfu" ] && [ -f "$live/.zel-updater-owner" ] || fail "the live process's folder was touched: $(ls -A "$live")"
        [ -f "$unmarked/ZEL_Main.dfu" ] || fail "the unmarked folder was touched"
        expect_phase ready 30
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        echo "PASS ($case_name): the killed updater's folder was removed at the next start; the live and the unmarked ones stayed"
        ;;

    foreign-device)
        setting present_file 1
        setting foreign_device 0483:df11
        start_updater
        wait_until 30 "three probe runs" runs_at_least 3
        foreign_untouched
        zel_window_shot "$window" "$shot"
        # Still waiting (after 10 s with nothing found, with the reason line's hint).
        zel_shows_waiting "$shot" || fail "with only the foreign device, the window shows $(zel_status_phase "$shot")"
        : > "$device/present"
        expect_phase ready 30
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        foreign_untouched
        echo "PASS ($case_name): 0483:df11 was never opened; the ZEL Synth's bootloader got the image"
        ;;

    foreign-at-click)
        setting present_file 1
        setting foreign_device 0483:df11
        : > "$device/present"
        start_updater
        expect_phase ready 30
        rm -f "$device/present"
        click_update
        expect_phase failed 60
        foreign_untouched
        nothing_written || fail "something was written"
        echo "PASS ($case_name): with the bootloader gone, the update failed; 0483:df11 was never opened"
        ;;

    runtime-device)
        # A unit running its firmware (or a second one) answers to the bootloader's id with a
        # DFU run-time interface; no bootloader ever comes. Nothing may detach it unasked.
        setting devices 0
        setting runtime_device 1
        mv "$stage/ZEL_Main.dfu" "$work/ZEL_Main.dfu"
        start_updater
        runtime_untouched # the first probe has run before the window showed
        wait_until 30 "three probe runs" runs_at_least 3
        runtime_untouched
        expect_phase waiting-held 30 # the missing image's reason
        mv "$work/ZEL_Main.dfu" "$stage/ZEL_Main.dfu"
        before=$(runs)
        wait_until 30 "three probe runs with the image in place" runs_at_least $((before + 3))
        runtime_untouched
        zel_window_shot "$window" "$shot"
        zel_shows_waiting "$shot" || fail "with only the run-time device, the window shows $(zel_status_phase "$shot")"
        nothing_written || fail "something was written"
        echo "PASS ($case_name): the run-time device with the bootloader's id was never opened; the window waits"
        ;;

    claimed-bootloader)
        setting claim_error 1
        start_updater
        wait_until 30 "three probe runs" runs_at_least 3
        expect_phase waiting-held 30
        reason=$(zel_reason_text "$shot")
        echo "  the reason line reads: $reason"
        grep -qi "another program holds" <<<"$reason" || fail "the reason line does not say the bootloader is held: \"$reason\""
        before=$(runs)
        wait_until 30 "the probes to go on" runs_at_least $((before + 2))
        zel_window_shot "$window" "$shot"
        [ "$(zel_status_phase "$shot")" = waiting-held ] || fail "while held, the window shows $(zel_status_phase "$shot")"
        nothing_written || fail "something was written while the bootloader was held"
        # The other program lets go.
        setting claim_error 0
        expect_phase ready 30
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        echo "PASS ($case_name): held, it waited with the reason; once free, UPDATE was offered and the image written"
        ;;

    dfuse-*)
        setting dfuse 1
        head -c 5000 /dev/urandom > "$work/a.bin"
        head -c 3000 /dev/urandom > "$work/b.bin"
        head -c 2000 /dev/urandom > "$work/c.bin"
        : > "$work/empty.bin"
        outcome=held
        case "$case_name" in
            dfuse-overlap)     elements=(--element "0x08000000:$work/a.bin" --element "0x08001000:$work/b.bin") ;;
            dfuse-zero-size)   elements=(--element "0x08000000:$work/a.bin" --element "0x08004000:$work/empty.bin") ;;
            dfuse-good)        elements=(--element "0x08000000:$work/a.bin" --element "0x08004000:$work/b.bin"); outcome=complete ;;
            # dfu-util never erases the page it erased last: ascending elements may share one.
            dfuse-ascending-shared-page | dfuse-ascending-shared-page-0.9-nameless)
                elements=(--element "0x08000000:$work/a.bin" --element "0x08002000:$work/b.bin" --element "0x08004000:$work/c.bin")
                outcome=complete ;;
            # One that comes back to a page erased before wipes what was written there.
            dfuse-coming-back | dfuse-coming-back-listing-hangs)
                elements=(--element "0x08000000:$work/a.bin" --element "0x08004000:$work/b.bin" --element "0x08002000:$work/c.bin") ;;
            # Past the end of the unit's 1 MiB: dfu-util would write the first, then stop.
            dfuse-outside | dfuse-outside-listing-fails)
                elements=(--element "0x08000000:$work/a.bin" --element "0x08100000:$work/b.bin") ;;
            *) fail "no such case" ;;
        esac
        case "$case_name" in
            *-nameless) setting listing nameless ;;
            *-listing-hangs) setting listing hang ;;
            *-listing-fails) setting listing fail; outcome=failed-write ;;
        esac
        # The release of dfu-util a musician may have: 0.9 as well as Debian 12's 0.11.
        [[ "$case_name" == *-0.9-* ]] && cp "$build/tests/simulator/dfu-util-0.9-simulated" "$stage/dfu-util"
        "$maker" "$stage/ZEL_Main.dfu" --vid "$zel_vendor" --pid "$zel_product" "${elements[@]}" >/dev/null
        start_updater
        case "$outcome" in
            held)
                # Refused before the unit is offered UPDATE (with the pages the listing shows,
                # or by the order alone when it shows none): the window waits with the file's
                # fault and the unit is sent nothing.
                expect_phase waiting-held 60
                ! grep -q '^DNLOAD' "$device/log" 2>/dev/null || fail "something was sent to the unit"
                echo "PASS ($case_name): refused with its reason line before UPDATE was offered" ;;
            complete)
                expect_phase ready 30
                click_update
                expect_phase complete 60
                # The flash is the layout's segments back to back from 0x08000000.
                cmp -s "$work/a.bin" <(head -c 5000 "$device/flash.bin") || fail "the first element is not in the flash"
                if [ "$case_name" = dfuse-good ]; then
                    cmp -s "$work/b.bin" <(tail -c +16385 "$device/flash.bin" | head -c 3000) || fail "the second element is not in the flash"
                else
                    cmp -s "$work/b.bin" <(tail -c +8193 "$device/flash.bin" | head -c 3000) || fail "the second element is not in the flash"
                    cmp -s "$work/c.bin" <(tail -c +16385 "$device/flash.bin" | head -c 2000) || fail "the third element is not in the flash"
                fi
                echo "PASS ($case_name): complete, the flash holds every element" ;;
            failed-write)
                # Without the pages nothing tells where the memory ends before dfu-util does.
                expect_phase ready 30
                click_update
                expect_phase failed 60
                echo "PASS ($case_name): offered without the pages, the write failed and was reported so" ;;
        esac
        ;;

    sighup | sigquit | sigkill)
        # 64 blocks at 100 ms each: a write of some seconds, long enough to be hit in the middle.
        setting poll_timeout_ms 100
        start_updater
        expect_phase ready 30
        click_update
        wait_until 30 "the write to be under way" blocks_at_least 5
        tool=$(download_pid) || fail "no download runs"
        signal=${case_name#sig}
        kill -"${signal^^}" "$updater"
        at=$(blocks_written)
        echo "  SIG${signal^^} to the updater after $at of 64 blocks"
        if [ "$case_name" = sigkill ]; then
            wait_until 10 "the updater to end" sh -c "! kill -0 $updater 2>/dev/null"
            updater=""
        else
            wait_until 10 "the quit question" sh -c 'xdotool search --onlyvisible --name "Firmware update in progress" >/dev/null 2>&1'
            kill -0 "$updater" 2>/dev/null || fail "SIG${signal^^} during the write ended the updater"
        fi
        kill -0 "$tool" 2>/dev/null || fail "dfu-util died with the updater's signal"
        wait_until 60 "dfu-util to finish the write" sh -c "! kill -0 $tool 2>/dev/null"
        flash_whole || fail "the write did not end with the whole image in the flash ($(blocks_written) blocks written)"
        if [ "$case_name" != sigkill ]; then
            # The answer "Cancel": the updater goes on and reports the write.
            box=$(xdotool search --onlyvisible --name "Firmware update in progress" | head -n 1)
            [ -n "$box" ] && xdotool key --window "$box" Escape
            wait_until 20 "the quit question to close" sh -c '! xdotool search --onlyvisible --name "Firmware update in progress" >/dev/null 2>&1'
            expect_phase complete 60
        fi
        echo "PASS ($case_name): the write went on to the end; the flash holds the whole image"
        ;;

    last-probe)
        # The synth takes the request but never restarts; the bootloader turns up by itself
        # for the 60th counted probe: run 61 of the tool, the first probe being run 1.
        # Each probe run takes a small part of its second, so run N is the probe tick N - 1.
        setting appear_at_run 61
        start_updater_with_synth --ignores
        : > "$device/present" # on the bus from the start, as far as the synth is concerned
        expect_phase entering 30
        zel_wait_for_phase "$window" ready 120 "$shot" ||
            fail "the bootloader of run $(runs) was not taken (the window shows $(zel_status_phase "$shot"))"
        [ "$(runs)" -eq 61 ] || fail "ready after $(runs) runs of the tool, not at the 60th probe"
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        echo "PASS ($case_name): the bootloader seen by the 60th probe was written"
        ;;

    two-ports)
        setting poll_timeout_ms 5
        start_updater_with_synth --unplugged
        midi="$work/synth/midi"
        # Both come in one go: the one that only holds the name is listed first.
        { cat "$midi/ports.conf"; echo "Other | Not ZEL Synth"; echo "ZEL Synth | ZEL Synth MIDI 1"; } > "$midi/ports.conf.new"
        plugged_at=$(date +%s%N)
        mv "$midi/ports.conf.new" "$midi/ports.conf"
        # The reason line names them (while the user may pick another, and after the request).
        for _ in $(seq 100); do
            zel_window_shot "$window" "$shot"
            zel_reason_shown "$shot" && break
            sleep 0.1
        done
        zel_reason_shown "$shot" || fail "no reason line while two ports match"
        cp "$shot" "$shots/guarded-two-ports-choice.png"
        expect_phase ready 60
        # The request waits 5 s for the user's pick: it cannot have come sooner, however
        # slowly this machine runs (a second is left for the clocks' granularity).
        sent_at=$(stat -c %.9Y "$midi/received" | tr -d .)
        [ $(( (sent_at - plugged_at) / 1000000 )) -ge 4000 ] ||
            fail "the request went out $(( (sent_at - plugged_at) / 1000000 )) ms after the ports appeared, without a moment to pick"
        click_update
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        expected="ZEL Synth|ZEL Synth MIDI 1|$zel_request"
        [ "$(cat "$midi/received")" = "$expected" ] || fail "the ports received: $(cat "$midi/received")"
        echo "PASS ($case_name): one request, at \"ZEL Synth MIDI 1\"; none at \"Not ZEL Synth\""
        ;;

    ports-of-one-device | two-devices | flapping-port)
        setting poll_timeout_ms 5
        start_updater_with_synth --unplugged
        midi="$work/synth/midi"
        through=$(cat "$midi/ports.conf")
        case "$case_name" in
            # One sequencer client with two ports: one device.
            ports-of-one-device) synths=$'ZEL Synth | ZEL Synth MIDI 1\nZEL Synth | ZEL Synth MIDI 2' ;;
            # The same line twice: two clients, two devices.
            *) synths=$'ZEL Synth | ZEL Synth MIDI 1\nZEL Synth | ZEL Synth MIDI 1' ;;
        esac
        printf '%s\n%s\n' "$through" "$synths" > "$midi/ports.conf.new"
        plugged_at=$(date +%s%N)
        mv "$midi/ports.conf.new" "$midi/ports.conf"
        flapper=""
        if [ "$case_name" = flapping-port ]; then
            # Another program's port, listed before the synths, comes and goes every second
            # until the request has gone out.
            (
                while [ ! -e "$midi/received" ]; do
                    sleep 1
                    printf '%s\nOther | Virtual Keys\n%s\n' "$through" "$synths" > "$midi/ports.conf.flap"
                    [ -e "$midi/received" ] || mv "$midi/ports.conf.flap" "$midi/ports.conf"
                    sleep 1
                    printf '%s\n%s\n' "$through" "$synths" > "$midi/ports.conf.flap"
                    [ -e "$midi/received" ] || mv "$midi/ports.conf.flap" "$midi/ports.conf"
                done
            ) &
            flapper=$!
        fi
        expect_phase ready 60
        [ -z "$flapper" ] || kill "$flapper" 2>/dev/null || true
        sent_at=$(stat -c %.9Y "$midi/received" | tr -d .)
        delay=$(( (sent_at - plugged_at) / 1000000 ))
        echo "  the request went out $delay ms after the ports appeared"
        if [ "$case_name" = ports-of-one-device ]; then
            # No moment to pick: the request goes out in the first ticks after the listing,
            # well within the 5 s a choice between devices would take.
            [ "$delay" -lt 5000 ] || fail "the request waited $delay ms: the device's second port was taken for another device"
            expected="ZEL Synth|ZEL Synth MIDI 1|$zel_request"
            [ "$(cat "$midi/received")" = "$expected" ] || fail "the ports received: $(cat "$midi/received")"
        else
            # The moment to pick, 5 s (a second left for the clocks' granularity), once.
            [ "$delay" -ge 4000 ] || fail "the request went out $delay ms after the ports appeared, without a moment to pick"
            { [ "$(wc -l < "$midi/received")" -eq 1 ] && grep -qx "ZEL Synth|ZEL Synth MIDI 1|$zel_request" "$midi/received"; } ||
                fail "the ports received: $(cat "$midi/received")"
        fi
        echo "PASS ($case_name): one request, at \"ZEL Synth MIDI 1\", $delay ms after the ports appeared"
        ;;

    printing-daemon)
        # The tool's first run leaves a daemon in a session of its own (out of reach of the
        # kill of the tool's process group) that prints into the tool's output without end,
        # then goes on as the tool.
        mv "$stage/dfu-util" "$stage/dfu-util-real"
        cat > "$stage/dfu-util" <<'EOF'
#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -e "$here/daemon.pid" ]; then
    # A line every 50 ms; the pause is a read with a timeout on a pipe nobody writes, so that
    # no program is started between the lines and a busy machine opens no gap in them.
    setsid bash -c 'mkfifo "$0/never"; exec 9<>"$0/never"; echo $$ > "$0/daemon.pid.new"; mv "$0/daemon.pid.new" "$0/daemon.pid"
                    while :; do echo "daemon: still printing"; read -t 0.05 -u 9 || :; done' "$here" &
    while [ ! -e "$here/daemon.pid" ]; do sleep 0.01; done
fi
exec "$here/dfu-util-real" "$@"
EOF
        chmod +x "$stage/dfu-util"
        setting present_file 1 # no bootloader: the tool exits by itself, the daemon stays
        started_at=$(date +%s%N)
        start_updater
        # The window is mapped before its content is built; the content (and with it the
        # first paint) waits for the first probe to end.
        expect_phase waiting 30
        echo "  the window showed its content $(( ($(date +%s%N) - started_at) / 1000000 )) ms after the start"
        wait_until 30 "the tool's first run to leave its daemon" test -s "$stage/daemon.pid"
        daemon=$(cat "$stage/daemon.pid")
        daemon_gone() { [ ! -e "/proc/$daemon" ] || grep -q '^State:[[:space:]]*Z' "/proc/$daemon/status" 2>/dev/null; }
        wait_until 30 "the daemon $daemon to be gone" daemon_gone
        no_printer_left() { # none of this stage's daemons (their command line names the stage)
            local pid
            for pid in $(pgrep -f "daemon: still printing" || true); do
                { tr '\0' ' ' < "/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$stage" && return 1
            done
            return 0
        }
        wait_until 30 "no process of the daemon's to be left" no_printer_left
        # Plugged in now, the bootloader is found by the next probes.
        : > "$device/present"
        expect_phase ready 30
        echo "PASS ($case_name): the window appeared; the daemon the tool left behind is gone; the bootloader plugged in later was seen"
        ;;

    chatty-write)
        # The unit holds the write at block 8 until the file "hold" goes, while the tool
        # prints a line every half second that says nothing of progress.
        setting poll_timeout_ms 5
        setting hold_at_block 8
        : > "$device/hold"
        mv "$stage/dfu-util" "$stage/dfu-util-real"
        cat > "$stage/dfu-util" <<'EOF'
#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
case " $* " in
    *" -D "*)
        (while :; do echo "dfu-util: the device is busy, waiting"; sleep 0.5; done) &
        chatter=$!
        "$here/dfu-util-real" "$@"
        status=$?
        kill "$chatter"
        exit "$status" ;;
esac
exec "$here/dfu-util-real" "$@"
EOF
        chmod +x "$stage/dfu-util"
        start_updater
        expect_phase ready 30
        click_update
        wait_until 30 "the write to reach the held block" blocks_at_least 8
        held_at=$(date +%s)
        stall_named() {
            zel_window_shot "$window" "$shot"
            zel_reason_shown "$shot" && zel_reason_text "$shot" | grep -qi "not moved"
        }
        # Thirty seconds without progress, whatever was printed meanwhile.
        wait_until 120 "the reason line to say that the write has not moved" stall_named
        echo "  named $(( $(date +%s) - held_at )) s after the write stopped moving: $(zel_reason_text "$shot")"
        cp "$shot" "$shots/guarded-chatty-write-stalled.png"
        rm -f "$device/hold"
        expect_phase complete 60
        flash_whole || fail "complete, but the flash does not hold the image"
        echo "PASS ($case_name): the held write was named as not moving while the tool printed; complete once it went on"
        ;;

    *)
        echo "unknown case '$case_name'" >&2
        exit 2 ;;
esac
cp "$shot" "$shots/guarded-$case_name.png"

# shellcheck shell=bash
# Sourced by the tests of the real programs: waiting for a condition with a deadline, and
# ending what a test started. The deadlines are generous on purpose (a machine running many
# times its cores' worth of work); a failure says what was waited for and what was seen.
#
#   zel_wait_until SECONDS COMMAND [ARGS...]
#       runs COMMAND every tenth of a second until it succeeds (true) or SECONDS have
#       passed on the wall clock (false)
#   zel_processes_under FOLDER
#       prints "PID COMMAND" for each process whose working folder or executable lies in
#       FOLDER (a test's private folder: what runs there is the test's own)
#   zel_end_processes_under FOLDER
#       kills those processes (SIGKILL) and waits until they are gone

zel_wait_until() {
    local seconds=$1 deadline
    shift
    deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

zel_processes_under() {
    local folder=$1 entry pid where
    folder=$(cd "$folder" 2>/dev/null && pwd -P) || return 0
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        [ "$pid" -ne $$ ] || continue
        for where in "$(readlink "$entry/cwd" 2>/dev/null)" "$(readlink "$entry/exe" 2>/dev/null)"; do
            case "$where" in
                "$folder" | "$folder"/*)
                    echo "$pid $(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null | cut -c1-120)"
                    break ;;
            esac
        done
    done
}

zel_end_processes_under() {
    local pid _
    while read -r pid _; do
        kill -9 "$pid" 2>/dev/null || true
    done < <(zel_processes_under "$1")
    zel_wait_until 30 zel_nothing_runs_under "$1" || true
}

zel_nothing_runs_under() { [ -z "$(zel_processes_under "$1")" ]; }

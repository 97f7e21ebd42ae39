#!/usr/bin/env bash
# Runs a command with a single-instance lock of its own for the updaters it starts, so that
# an updater already running on this machine (a user's, another test run's) neither keeps
# the command's updater from opening its window nor is disturbed by it.
#
#   private_instance.sh COMMAND [ARGS...]
#
# JUCE 7 on Linux holds the single-instance lock as an fcntl write lock on the file
# "/var/tmp/juceAppLock_<application name>" ("/tmp/..." only when /var/tmp is missing), and a
# second start that cannot take it ends at once, without a window and without a word. That
# path is fixed: HOME and TMPDIR do not move it. So the command runs in a mount namespace
# of its own with an empty tmpfs on /var/tmp: directly as root, or inside a user namespace
# where unprivileged ones are allowed. Where neither is possible and another updater holds
# the lock, it stops with a message saying so instead.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }

# Already inside a private namespace (a test started by the demonstration, say).
[ "${ZEL_PRIVATE_INSTANCE_LOCK:-}" = 1 ] && exec "$@"

mount_private_lock_dir='mount -t tmpfs -o mode=1777,size=1m zel-instance-lock /var/tmp'
if [ -d /var/tmp ] && command -v unshare >/dev/null 2>&1; then
    for namespaces in "--mount" "--user --map-root-user --mount"; do
        # shellcheck disable=SC2086 # the options are words on purpose
        if unshare $namespaces --propagation private sh -c "$mount_private_lock_dir" 2>/dev/null; then
            # shellcheck disable=SC2086
            exec unshare $namespaces --propagation private \
                sh -c "$mount_private_lock_dir && ZEL_PRIVATE_INSTANCE_LOCK=1 exec \"\$@\"" sh "$@"
        fi
    done
fi

# No namespace of our own: the machine-wide lock decides. A lock someone holds is listed in
# /proc/locks as "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE START END".
lock_dir=/var/tmp
[ -d "$lock_dir" ] || lock_dir=/tmp
lock_file="$lock_dir/juceAppLock_ZEL Synth Firmware Updater"
if [ -f "$lock_file" ]; then
    inode=$(stat -c %i "$lock_file")
    holder=$(awk -v inode="$inode" '$2 == "POSIX" && $4 == "WRITE" { split($6, id, ":"); if (id[3] == inode) { print $5; exit } }' /proc/locks)
    if [ -n "$holder" ]; then
        echo "FAIL: another ZEL Synth Firmware Updater is running on this machine (process $holder holds '$lock_file')," \
             "and no private mount namespace could be made to run beside it: close it and try again." >&2
        exit 1
    fi
fi
exec "$@"

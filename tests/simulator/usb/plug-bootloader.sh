#!/bin/sh
# Plugs the simulated bootloader in, now: it is on the bus (the "present" file of its device
# folder, run with present_file=1, names no moment still to come) and its arrival is
# announced as Linux announces a device, by a node BUS/001/NNN in the bus folder that the
# updater's USB watch is pointed at (ZEL_USB_DEVICE_FOLDER), under the first free address.
#
#   plug-bootloader.sh DEVICE_DIR [BUS_DIR]
#
# Without BUS_DIR no node is made: the bootloader comes without a word, as where nothing
# watches the bus.
set -eu
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
device=$1
bus=${2:-}
[ -d "$device" ] || { echo "$0: no device folder '$device'" >&2; exit 1; }

# Written in one go, so that a probe never reads half of it.
echo 0 > "$device/.present.plug.$$" && mv "$device/.present.plug.$$" "$device/present"

[ -n "$bus" ] || exit 0
mkdir -p "$bus/001"
# noclobber: the node is made only where none is (O_EXCL), so two plugs never share one.
set -C
address=1
while [ "$address" -lt 1000 ]; do
    node=$(printf '%s/001/%03d' "$bus" "$address")
    if { : > "$node"; } 2>/dev/null; then
        exit 0
    fi
    [ -e "$node" ] || { echo "$0: cannot make a node in '$bus/001'" >&2; exit 1; }
    address=$((address + 1))
done
echo "$0: no free address in '$bus/001'" >&2
exit 1

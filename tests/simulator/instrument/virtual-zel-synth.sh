#!/bin/sh
# Sets up a virtual ZEL Synth in FOLDER and runs a command with it, or prints the
# environment for one. The synthesizer is a port of the simulated ALSA sequencer (the
# stand-in libasound.so.2) that, on the bootloader request, leaves the MIDI ports and
# turns up as the simulated USB bootloader (the stand-in libusb's present_file mode). Its
# arrival is announced as Linux announces a device: a node appears in a bus folder of its
# own, which the command is told to watch (ZEL_USB_DEVICE_FOLDER) in place of /dev/bus/usb.
#
#   virtual-zel-synth.sh FOLDER [options] [-- COMMAND [ARGS...]]
#   virtual-zel-synth.sh FOLDER --release
#
# Options:
#   --lib-dir DIR     folder holding the stand-in libasound.so.2
#                     [$ZEL_SIMULATED_ALSA_LIB_DIR]
#   --request HEX     the bootloader request, e.g. "F0 ... F7"; without it the synth never
#                     restarts
#   --delay-ms N      from the request to the bootloader on the bus [1500]; "held": until
#                     FOLDER --release lets it come (fails while no request has come yet)
#   --ignores         the synth receives the request but does not restart
#   --busy            the synth's port is held by another program (subscribing fails)
#   --unplugged       the synth is not plugged in yet: add its line to ports.conf later
#   --usb-dir DIR     an existing simulated USB device folder [FOLDER/usb]
#   --bus-dir DIR     the simulated USB bus folder, where the bootloader's node BUS/001/NNN
#                     is made at the moment it appears [FOLDER/bus]
#
# --release ends a held restart: the bootloader is on the bus from now on, and its node is
# made. tests/simulator/usb/plug-bootloader.sh plugs one in without a synth's restart.
#
# It writes FOLDER/midi/ports.conf ("Midi Through | Midi Through Port-0" and
# "ZEL Synth | ZEL Synth MIDI 1"), FOLDER/midi/instrument.conf, and sets present_file=1 in
# the USB folder's sim.conf; a "present" file and a "received" file left from an earlier
# run are removed, and the bus folder gets its bus 001. With a command, runs
# it with ZEL_MIDI_SIM_DIR, ZEL_SIM_DIR, ZEL_USB_DEVICE_FOLDER and LD_LIBRARY_PATH set;
# without one, prints those as shell "export" lines for eval.
set -eu

usage() {
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

[ $# -ge 1 ] || usage
folder=$1
shift
case $folder in -*) usage ;; esac

plug=$(cd "$(dirname "$0")/../usb" && pwd)/plug-bootloader.sh

# A held restart ends: the bootloader is on the bus from now on, its node with it.
if [ "${1:-}" = --release ]; then
    usb_dir=$(sed -n 's/^usb_dir=//p' "$folder/midi/instrument.conf" 2>/dev/null)
    bus_dir=$(sed -n 's/^arrival_dir=//p' "$folder/midi/instrument.conf" 2>/dev/null)
    [ -n "$usb_dir" ] && [ -f "$usb_dir/present" ] || { echo "$0: no restart to release in $folder" >&2; exit 1; }
    exec "$plug" "$usb_dir" "$bus_dir"
fi

lib_dir=${ZEL_SIMULATED_ALSA_LIB_DIR:-}
request=
delay_ms=1500
behaviour=restarts
busy=
unplugged=
usb_dir=
bus_dir=
while [ $# -gt 0 ]; do
    case $1 in
        --lib-dir) [ $# -ge 2 ] || usage; lib_dir=$2; shift 2 ;;
        --request) [ $# -ge 2 ] || usage; request=$2; shift 2 ;;
        --delay-ms) [ $# -ge 2 ] || usage; delay_ms=$2; shift 2 ;;
        --ignores) behaviour=ignores; shift ;;
        --busy) busy=" | busy"; shift ;;
        --unplugged) unplugged=1; shift ;;
        --usb-dir) [ $# -ge 2 ] || usage; usb_dir=$2; shift 2 ;;
        --bus-dir) [ $# -ge 2 ] || usage; bus_dir=$2; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done

if [ -z "$lib_dir" ] || [ ! -f "$lib_dir/libasound.so.2" ]; then
    echo "$0: no stand-in libasound.so.2 in '${lib_dir}' (use --lib-dir or ZEL_SIMULATED_ALSA_LIB_DIR)" >&2
    exit 2
fi
case $delay_ms in held) ;; '' | *[!0-9]*) echo "$0: --delay-ms takes a number of milliseconds or \"held\"" >&2; exit 2 ;; esac
[ -n "$request" ] || echo "$0: no --request given: the synth will never restart" >&2

mkdir -p "$folder/midi"
folder=$(cd "$folder" && pwd)
midi_dir=$folder/midi
usb_dir=${usb_dir:-$folder/usb}
mkdir -p "$usb_dir"
usb_dir=$(cd "$usb_dir" && pwd)
# The bus as the updater finds it at its start: bus 001 is there (a node left from an
# earlier run keeps its address; a new one takes the next free one).
bus_dir=${bus_dir:-$folder/bus}
mkdir -p "$bus_dir/001"
bus_dir=$(cd "$bus_dir" && pwd)
lib_dir=$(cd "$lib_dir" && pwd)

{
    echo "Midi Through | Midi Through Port-0"
    [ -n "$unplugged" ] || echo "ZEL Synth | ZEL Synth MIDI 1$busy"
} > "$midi_dir/ports.conf"

cat > "$midi_dir/instrument.conf" <<EOF
usb_dir=$usb_dir
arrival_dir=$bus_dir
request=$request
restart_delay_ms=$delay_ms
behaviour=$behaviour
port=ZEL Synth MIDI 1
EOF
rm -f "$midi_dir/received" "$midi_dir/unavailable" "$midi_dir/instrument.log" "$usb_dir/present"

# The bootloader is on the bus only once the synth has restarted into it.
if [ -f "$usb_dir/sim.conf" ]; then
    grep -v '^present_file=' "$usb_dir/sim.conf" > "$usb_dir/sim.conf.new" || true
    mv "$usb_dir/sim.conf.new" "$usb_dir/sim.conf"
fi
echo "present_file=1" >> "$usb_dir/sim.conf"

ZEL_MIDI_SIM_DIR=$midi_dir
ZEL_SIM_DIR=$usb_dir
ZEL_USB_DEVICE_FOLDER=$bus_dir
LD_LIBRARY_PATH=$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ZEL_MIDI_SIM_DIR ZEL_SIM_DIR ZEL_USB_DEVICE_FOLDER LD_LIBRARY_PATH

if [ $# -eq 0 ]; then
    for name in ZEL_MIDI_SIM_DIR ZEL_SIM_DIR ZEL_USB_DEVICE_FOLDER LD_LIBRARY_PATH; do
        eval "value=\$$name"
        printf "export %s='%s'\n" "$name" "$(printf '%s' "$value" | sed "s/'/'\\\\''/g")"
    done
    exit 0
fi
exec "$@"

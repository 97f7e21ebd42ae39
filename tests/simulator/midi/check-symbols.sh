#!/bin/sh
# Checks that the stand-in libasound.so.2 exports every snd_* symbol that the given
# programs and libraries import, each with the symbol version they ask for, so that the
# dynamic linker binds all of them to the stand-in.
#   check-symbols.sh STAND_IN.so [ELF ...]
# Without ELF arguments it checks Wine's winealsa.so. Pass the updater's binary to check
# the symbols JUCE's audio and MIDI code pulls in.
# Prints each missing symbol; exit status 0 when none is missing, 1 otherwise, 2 on misuse.
set -u

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 STAND_IN.so [ELF ...]" >&2
    exit 2
fi
stand_in=$1
shift
if [ $# -eq 0 ]; then
    set -- /usr/lib/x86_64-linux-gnu/wine/x86_64-unix/winealsa.so
fi

# "VERSION NAME" a line: what the stand-in exports as the default version of each name.
exports=$(objdump -T "$stand_in" | awk '$0 !~ /\*UND\*/ && $NF ~ /^snd_/ && $(NF-1) !~ /^\(/ { print $(NF-1), $NF }')

missing=0
for elf in "$@"; do
    if [ ! -f "$elf" ]; then
        echo "$elf: not found" >&2
        exit 2
    fi
    imports=$(objdump -T "$elf" | awk '/\*UND\*/ && $NF ~ /^snd_/ { v = $(NF-1); gsub(/[()]/, "", v); print v, $NF }')
    count=0
    for pair in $(printf '%s\n' "$imports" | tr ' ' '@'); do
        count=$((count + 1))
        wanted=$(printf '%s' "$pair" | tr '@' ' ')
        if ! printf '%s\n' "$exports" | grep -qxF "$wanted"; then
            echo "$elf: missing ${wanted#* }@${wanted%% *}"
            missing=1
        fi
    done
    echo "$elf: $count snd_* imports checked"
done
exit $missing

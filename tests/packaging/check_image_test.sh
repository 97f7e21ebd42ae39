#!/usr/bin/env bash
# The release check (zel-check-image) with and without a DfuSe bootloader's layout: what it
# refuses, and its exit status, for the files a maker may hand package.sh --firmware.
# Usage: check_image_test.sh <zel-check-image> <make_dfuse_image>
set -euo pipefail
check=$1
maker=$2
work=$(mktemp -d -t zel-check-image.XXXXXX)
trap 'rm -rf "$work"' EXIT
layout="@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"
failures=0

head -c 3000 /dev/urandom > "$work/a.bin"
head -c 2000 /dev/urandom > "$work/b.bin"
head -c 1000 /dev/urandom > "$work/c.bin"

# FILE  ELEMENTS  EXIT-WITH-LAYOUT  WORDS-WITH-LAYOUT  EXIT-WITHOUT  WORDS-WITHOUT
while read -r name elements with with_words without without_words; do
    args=()
    for element in ${elements//,/ }; do args+=(--element "${element%%=*}:$work/${element##*=}"); done
    "$maker" "$work/$name.dfu" --vid 1209 --pid 0001 "${args[@]}" >/dev/null
    for mode in with without; do
        expected=${!mode}
        words_var=${mode}_words
        words=${!words_var//_/ }
        option=()
        [ "$mode" = with ] && option=(--layout "$layout")
        set +e
        said=$("$check" "${option[@]}" "$work/$name.dfu" 2>&1)
        status=$?
        set -e
        if [ "$status" != "$expected" ] || [[ "$said" != *"$words"* ]]; then
            echo "FAIL: $name $mode the layout: exit $status (expected $expected), said: $said"
            failures=$((failures + 1))
        fi
    done
done <<'CASES'
ascending-shared  0x08000000=a.bin,0x08001000=b.bin,0x08004000=c.bin  0 in_its_place  0 DfuSe_file
coming-back       0x08000000=a.bin,0x08004000=b.bin,0x08001000=c.bin  1 comes_back    1 out_of_address_order
outside           0x08000000=a.bin,0x08100000=b.bin                   1 outside       0 DfuSe_file
CASES

# A layout that cannot be read is a mistake of the maker's, not a file to pass.
set +e
"$check" --layout "Internal Flash" "$work/outside.dfu" >/dev/null 2>&1
status=$?
set -e
[ "$status" = 2 ] || { echo "FAIL: an unreadable layout gave exit $status, not 2"; failures=$((failures + 1)); }

[ "$failures" = 0 ] || exit 1
echo "PASS: zel-check-image refuses what the unit would not get whole, with the layout and without"

# shellcheck shell=bash
# Sourced by the tests of the Windows build under Wine: reading what the updater's window
# shows, from screenshots of its 700 x 400 content in the private X server.
#   window_content WINDOW FILE   a screenshot of the window's content (fails when the
#                                window is no longer there)
#   status_lines FILE            the number of text lines in the status panel
#   status_room_below FILE       the pixel rows between the status text's last row and the
#                                bottom of its text area (a line cut off there leaves 0)
#   status_text FILE             the status panel's text, read by OCR, one line a line
#   reason_text FILE             the reason for a failure, read by OCR, on one line
#   wait_for_status_lines WINDOW FILE SECONDS N...   screenshots until the panel holds one
#                                of the counts N (prints it), or the deadline passes or the
#                                window goes (fails, printing the last count or "no window")
#   wait_for_status_text WINDOW FILE SECONDS REGEX   screenshots until the panel's text
#                                matches (prints the text), or the deadline passes (fails)
#   windows_settings WINDOWS_BUILD_DIR   prints shell assignments of the build's settings
#                                (sysex_id, usb_vendor, usb_product, bootloader_request)

window_content() {
    local full geometry WINDOW X Y WIDTH HEIGHT SCREEN
    geometry=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
    eval "$geometry"
    full=$(mktemp --suffix=.png)
    zel_screenshot "$full"
    convert "$full" -crop "700x400+$((X))+$((Y))" +repage "$2"
    rm -f "$full"
}

# The status text fills the left half of the panel's text area (the label at 52,227, 596 x
# 151, less its border: 57,228, 149 rows); after a failure, the reason line and Details take
# its right half.
status_geometry=300x149+57+228
reason_geometry=280x42+360+303

# A text line starts after three or more pixel rows without text.
status_lines() {
    convert "$1" -crop "$status_geometry" +repage -colorspace gray -threshold 35% -scale '1x149!' -depth 8 txt:- |
        awk -F'[()]' 'NR > 1 { split($2, v, ","); if (v[1] + 0 > 0) { if (dark >= 3 || n == 0) n++; dark = 0 } else dark++ }
                      END { print n + 0 }'
}

status_room_below() {
    convert "$1" -crop "$status_geometry" +repage -colorspace gray -threshold 35% -scale '1x149!' -depth 8 txt:- |
        awk -F'[()]' 'NR > 1 { split($2, v, ","); row++; if (v[1] + 0 > 0) last = row }
                      END { print row - last }'
}

ocr() { # ocr FILE GEOMETRY: light text on a dark ground, enlarged for tesseract
    convert "$1" -crop "$2" +repage -colorspace gray -negate -resize 300% png:- |
        tesseract stdin - --psm 6 2>/dev/null | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}
status_text() { ocr "$1" "$status_geometry"; }
reason_text() { ocr "$1" "$reason_geometry" | tr '\n' ' ' | sed 's/ $//'; }

wait_for_status_lines() {
    local window=$1 file=$2 seconds=$3 lines
    shift 3
    local deadline=$((SECONDS + seconds))
    while :; do
        window_content "$window" "$file" || { echo "no window"; return 1; }
        lines=$(status_lines "$file")
        for wanted in "$@"; do
            [ "$lines" -eq "$wanted" ] && { echo "$lines"; return 0; }
        done
        [ $SECONDS -lt $deadline ] || { echo "$lines"; return 1; }
        sleep 0.5
    done
}

wait_for_status_text() {
    local window=$1 file=$2 seconds=$3 pattern=$4 lines read_lines=-1 text="" read_at=0
    local deadline=$((SECONDS + seconds))
    while :; do
        window_content "$window" "$file" || { echo "no window"; return 1; }
        lines=$(status_lines "$file")
        # OCR takes a while: only when the panel has changed, or every few seconds.
        if [ "$lines" -ne "$read_lines" ] || [ $((SECONDS - read_at)) -ge 5 ]; then
            text=$(status_text "$file")
            read_lines=$lines
            read_at=$SECONDS
            grep -Eq "$pattern" <<<"$text" && { echo "$text"; return 0; }
        fi
        [ $SECONDS -lt $deadline ] || { echo "$text"; return 1; }
        sleep 0.5
    done
}

windows_settings() {
    local header="$1/app/generated/BuildSettings.h"
    [ -f "$header" ] || { echo "no $header" >&2; return 1; }
    local bytes vendor product
    bytes=$(sed -n 's/^#define ZEL_SYSEX_MANUFACTURER_ID_BYTES //p' "$header" | sed 's/0x//g; s/,//g')
    vendor=$(sed -n 's/^#define ZEL_BOOTLOADER_VENDOR_HEX "\(.*\)"/\1/p' "$header")
    product=$(sed -n 's/^#define ZEL_BOOTLOADER_PRODUCT_HEX "\(.*\)"/\1/p' "$header")
    # The bootloader request: the maker's id, then the fixed command and "BOOT ZEL".
    echo "sysex_id='$(echo $bytes | tr 'a-f' 'A-F')'"
    echo "usb_vendor='$vendor' usb_product='$product'"
    echo "bootloader_request='F0 $(echo $bytes | tr 'a-f' 'A-F') 02 01 11 00 42 4F 4F 54 20 5A 45 4C 00 F7'"
}

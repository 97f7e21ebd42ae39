# shellcheck shell=bash
# Sourced by the scripts that drive the real program: reads what its window shows from a
# screenshot of its 700 x 400 content. JUCE 7 gives the window nothing to ask the text from
# on Linux (no accessibility bridge), so the phase is told from the picture: the number of
# text lines in the status panel, whether the progress bar is shown, whether a reason line
# is shown beneath the panel.
#
#   zel_window_shot WINDOW FILE     a screenshot of the window's content
#   zel_status_phase FILE           prints the phase the screenshot shows (see below)
#   zel_bar_fill FILE               prints how many pixels of the progress bar are filled
#   zel_reason_text FILE            prints the reason line's words, read by OCR (tesseract)
#   zel_update_ringed FILE          true when UPDATE wears the focus ring (keyboard focus)
#   zel_shows_waiting FILE          true when the screenshot shows waiting, with or without
#                                   the reason line (after 10 s with nothing found it adds a hint)
#   zel_wait_for_phase WINDOW PHASE SECONDS FILE
#                                   polls until the window shows PHASE, keeping the last
#                                   screenshot in FILE; prints each new phase seen with the
#                                   seconds since the first call; false if it never did
#                                   within SECONDS or the window reached another final phase
#
# The phases and the text lines that tell them apart. The status text is the workflow's
# messages one after another; on the instrument's route (zel_status_route=midi, the default)
# "MIDI connection established." / "Entering Bootloader Mode..." (two lines) stay in it after
# waiting, on the route with the bootloader already there (zel_status_route=bootloader) they
# never come:
#   phase          midi route                  bootloader route
#   waiting        1 line                      1 line               Waiting for connection...
#   waiting-held   1 line, reason line         1 line, reason line  the same, and why it cannot go on
#   entering       3 lines, bar (countdown)    -                    + MIDI connection... / Entering...
#   entering-ended 3 lines                     -                    the bar gone: found, or the probes ran out
#   cannot-enter   5 lines, reason line        -                    + Cannot enter... / Restart...
#   ready          5 lines                     3 lines              + Device is now... / Click the UPDATE...
#   writing        6 lines, bar                4 lines, bar         + Firmware update in progress...
#                  (with or without the reason line: a write held up for 30 s says so)
#   complete       9 lines                     7 lines              + complete. / Close... / Restart your unit.
#   failed         8 lines, reason line        6 lines, reason line + failed. / (blank) / Restart the program.
# A window not yet at its size or an empty panel (before the first paint) prints "blank";
# anything else (a frame caught while
# the window repaints, say) "unknown(<lines> lines, bar <0|1>, reason <0|1>)".

# Where things are in the 700 x 400 content (ui/MainPanel.cpp, resized()): the status panel
# spans x 50-650, y 225-380, its text starting at x 57, one line every 16 or 17 pixels; the
# progress bar lies across the panel's bottom (x 60-640, y 350-370; x 60-350 during the write, the warning not to
# unplug to its right) with its text in the
# middle. The reason line and Details are kept out of the way of both readings: the
# status lines are read only in the panel's left strip, where every line starts and which
# neither the bar's text, the reason nor Details reach; the reason is found by its colour.
zel_panel_left_strip=148x151+52+227
# While the bar is shown (six status lines at most) only the strip above its row is read: during
# the write the bar leaves the right of its row to the warning, and its text moves left.
zel_panel_left_strip_above_bar=148x121+52+227

zel_window_shot() {
    xwd -id "$1" -silent | convert xwd:- "png:$2"
}

# The number of text lines in one part of a screenshot: a line starts after two or more
# pixel rows without text (at the 16 px pitch a line with descenders leaves two above the
# next; every status line starts with a capital, so no line has such a gap inside it; the
# blank line of the failed report is only a wider gap). The
# bar, red or dark, is no text at this threshold.
zel_text_lines() {
    convert "$1" -crop "$2" +repage -colorspace gray -threshold 35% -scale "1x${2#*x}"'!' -depth 8 txt:- |
        awk -F'[()]' 'NR > 1 { split($2, v, ","); if (v[1] + 0 > 0) { if (dark >= 2 || n == 0) n++; dark = 0 } else dark++ }
                      END { print n + 0 }'
}

# The bar, full or empty, covers these two points left of its text; no status line reaches
# that far right in the bar's rows.
zel_bar_shown() {
    local colours
    colours=$(convert "$1" \( +clone -crop 1x1+230+360 \) \( -clone 0 -crop 1x1+250+360 \) -delete 0 +append \
        -depth 8 txt:- | awk 'NR > 1 { print $3 }' | sort -u)
    [ -n "$colours" ] && ! echo "$colours" | grep -q '#2F2F2F'
}

# The reason's light red (#C55C60) anywhere in and beneath the panel, outside the bar's
# rows (the bar's own red and its text's edges would look alike).
zel_reason_shown() {
    local count
    count=$(convert "$1" \( +clone -crop 600x121+50+227 \) \( -clone 0 -crop 600x27+50+373 \) -delete 0 -append \
        -depth 8 txt:- | awk -F'[(),]' 'NR > 1 && $3 + 0 > 150 && $4 + 0 < 130 && $5 + 0 < 130 && $3 - $4 > 60 { n++ } END { print n + 0 }')
    [ "$count" -gt 20 ]
}

zel_bar_fill() { # the accent-red pixels along a row of the bar, above its text
    convert "$1" -crop 580x1+60+352 +repage -depth 8 txt:- |
        awk -F'[(),]' 'NR > 1 && $3 + 0 > 140 && $4 + 0 < 70 && $5 + 0 < 70 { n++ } END { print n + 0 }'
}

zel_reason_text() { # the reason label's whole area (x 360-640, y 288-344: up to three lines, set
    # at its bottom), light text enlarged for tesseract
    convert "$1" -crop 280x56+360+288 +repage -colorspace gray -negate -resize 300% png:- |
        tesseract stdin - --psm 6 2>/dev/null | tr '\n' ' ' | sed -e 's/  */ /g' -e 's/ $//'
}

zel_update_ringed() { # the light red of the ring on UPDATE's top edge and inside it (x 510, y 170 and 174)
    convert "$1" \( +clone -crop 1x1+510+170 \) \( -clone 0 -crop 1x1+510+174 \) -delete 0 +append -depth 8 txt:- |
        awk -F'[(),]' 'NR > 1 && $3 + 0 > 170 && $3 - $4 > 60 { n++ } END { exit !(n == 2) }'
}

zel_status_phase() {
    local file=$1 bar=0 reason=0 lines size
    # A window caught before it has taken its size has nothing to read yet.
    size=$(identify -format '%wx%h' "$file" 2>/dev/null || true)
    [ "$size" = 700x400 ] || { echo "blank"; return 0; }
    zel_bar_shown "$file" && bar=1
    zel_reason_shown "$file" && reason=1
    if [ "$bar" -eq 1 ]; then
        lines=$(zel_text_lines "$file" "$zel_panel_left_strip_above_bar")
    else
        lines=$(zel_text_lines "$file" "$zel_panel_left_strip")
    fi
    case "${zel_status_route:-midi}:$lines:$bar:$reason" in
        *:0:0:0) echo blank ;;
        *:1:0:0) echo waiting ;;
        *:1:0:1) echo waiting-held ;;
        midi:3:1:0) echo entering ;;
        midi:3:0:0) echo entering-ended ;;
        midi:5:0:1) echo cannot-enter ;;
        midi:5:0:0 | bootloader:3:0:0) echo ready ;;
        midi:6:1:? | bootloader:4:1:?) echo writing ;;
        midi:9:0:0 | bootloader:7:0:0) echo complete ;;
        midi:8:0:1 | bootloader:6:0:1) echo failed ;;
        *) echo "unknown($lines lines, bar $bar, reason $reason)" ;;
    esac
}

zel_shows_waiting() {
    case "$(zel_status_phase "$1")" in waiting | waiting-held) return 0 ;; *) return 1 ;; esac
}

zel_wait_for_phase() {
    local window=$1 wanted=$2 seconds=$3 file=$4
    local started now phase
    started=$(date +%s%N)
    zel_phase_clock=${zel_phase_clock:-$started}
    while :; do
        zel_window_shot "$window" "$file" || return 1
        phase=$(zel_status_phase "$file")
        now=$(date +%s%N)
        if [ "$phase" != "${zel_phase_seen:-}" ]; then
            printf '  %6.1f s  %s\n' "$(( (now - zel_phase_clock) / 1000000 ))e-3" "$phase"
            zel_phase_seen=$phase
        fi
        case "|$wanted|" in *"|$phase|"*) return 0 ;; esac # WANTED may name several: a|b
        case "$phase" in complete | failed | cannot-enter) return 1 ;; esac
        [ $(( (now - started) / 1000000000 )) -lt "$seconds" ] || return 1
        sleep 0.1
    done
}

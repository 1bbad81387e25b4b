# The player's tap and gap lengths, end to end; sourced by run_e2e.sh. Uses
# from e2e_setup.sh: probe, out, work, pids, fresh_home, start_in,
# close_and_wait, start_recorder, wait_for, check/pass/fail (and window as
# start_in sets it).
# Each case its own configuration folder (the default file and the options
# file of the case); a key recorder of its own.
#
# The options file asks for an 80 ms tap and a 30 ms gap: the X recorder
# must see Z held ~80 ms and X pressed ~30 ms after Z went up. A file with
# values the program refuses (19, "50") plays the described 50 / 50. Times
# are the recorder's receipts on a shared machine (a late receipt of Z's
# let-go lengthens the tap and shortens the gap alike), so each figure is
# the median of three dunks and is allowed 10 ms either way: enough to tell
# 80 or 30 from 50, nothing finer (the sim timelines hold the exact times).

timing_keys="$out/keys-timing.log"
median_ms() {  # median_ms LINE_COUNT WHAT: the median of the dunks' figure after that many lines; WHAT tap|gap
    tail -n +$(($1 + 1)) "$timing_keys" | awk -v what="$2" '
        $2=="down" && $3=="z" { zd=$1 } $2=="up" && $3=="z" { zu=$1; if (what=="tap") v[n++]=zu-zd }
        $2=="down" && $3=="x" { if (what=="gap") v[n++]=$1-zu }
        END { if (n != 3) { print "dunks:" n; exit }
              for (i=0;i<n;i++) for (j=i+1;j<n;j++) if (v[j]<v[i]) { t=v[i]; v[i]=v[j]; v[j]=t }
              printf "%.1f\n", v[1] }'
}
within() {  # within VALUE LOW HIGH
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v+0 == v && v >= lo && v <= hi) }'
}
three_dunks() {  # three_dunks: R held 300 ms, three times
    local i
    for i in 1 2 3; do xdotool keydown r; sleep 0.3; xdotool keyup r; sleep 0.3; done
}
timing_case() {  # timing_case NAME FILE_BYTES TAP_LOW TAP_HIGH GAP_LOW GAP_HIGH [SCREENSHOT]
    local home="$work/timing-$1" n tap gap
    fresh_home "$home"
    printf "$2" >"$home/TALMERIX/hoopwright_settings.json"
    start_in "$home"
    sleep 0.5
    n=$(wc -l <"$timing_keys")
    three_dunks
    tap=$(median_ms "$n" tap) gap=$(median_ms "$n" gap)
    echo "  $1: recorded tap $tap ms, gap $gap ms (medians of three dunks)"
    within "$tap" "$3" "$4" && pass "$1: tap follows the file" || fail "$1: tap $tap ms, expected $3..$4"
    within "$gap" "$5" "$6" && pass "$1: gap follows the file" || fail "$1: gap $gap ms, expected $5..$6"
    if [ -n "${7:-}" ]; then
        # The options popup with the lengths and the record of these dunks
        # (the 选项 button on the tool-state row; a click away from the
        # popup, where the mouse would hover a row, then leaves the picture
        # still).
        xdotool mousemove --window "$window" 167 151 click 1
        sleep 0.5
        xdotool mousemove --window "$window" 390 590
        sleep 0.5
        import -window "$window" "$7" && pass "$1: screenshot of the options popup in $7" || fail "$1: screenshot"
        check "$1: the popup's screenshot is the window's default size" "400x600" \
            "$(identify -format '%wx%h' "$7" 2>/dev/null)"
        # The mouse on the 间隔 row's name: its explanation, wrapped inside
        # the window.
        xdotool mousemove --window "$window" 68 454
        sleep 1
        import -window "$window" "${7%.png}-tooltip.png" && pass "$1: screenshot of a timing row's tooltip in ${7%.png}-tooltip.png" \
            || fail "$1: tooltip screenshot"
        xdotool mousemove --window "$window" 390 590
    fi
    close_and_wait "$1"
    check "$1: the options file is not rewritten by a run" \
        "$(printf "$2" | od -An -tx1 | tr -d ' \n')" "$(od -An -tx1 "$home/TALMERIX/hoopwright_settings.json" | tr -d ' \n')"
}

start_recorder "$timing_keys" "player timing"
timing_recorder=$recorder_pid
timing_case "tap 80 / gap 30" '{\r\n    "gap_ms": 30,\r\n    "tap_ms": 80\r\n}\r\n' 70 90 20 40 \
    "$out/options-popup.png"
timing_case "refused values (19, \"50\")" '{\r\n    "gap_ms": "50",\r\n    "tap_ms": 19\r\n}\r\n' 40 60 40 60
kill "$timing_recorder" 2>/dev/null

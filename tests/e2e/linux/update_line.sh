# The update line, end to end; sourced by run_e2e.sh. Uses from
# e2e_setup.sh: server, out, work, pids, here, fresh_home, start_in,
# close_and_wait, wait_for, check/check_that/fail (and window as start_in
# sets it). Its own information server and configuration folder (the
# default file; the options file is the program's to write).
#
# A server of its own serves a record this part rewrites (the server picks a
# change up by itself): a newer version shows the line, an equal or older
# one none; "跳过此版本" hides it, also after a restart, until a version newer
# than the skipped one is served. The line is found by its colour (the only
# text in that green) in the window's top rows.

update_records="$work/update-records.json"
own_version=$(sed -n 's/^project(hoopwright VERSION \([^ )]*\).*/\1/p' "$here/../../../CMakeLists.txt")
serve_version() {  # serve_version VERSION
    printf '[{"id": 3, "name": "Hoopwright", "version": "%s", "announcement": ""}]\n' "$1" >"$update_records.tmp"
    mv "$update_records.tmp" "$update_records"
}
serve_version "$own_version"
"$server" --port 0 --records "$update_records" >"$work/update-server.out" 2>"$out/update-server.log" &
pids+=($!)
wait_for 10 grep -qs 'listening on' "$work/update-server.out" || fail "update line: the server did not start"
update_base=$(sed -n 's/^listening on //p' "$work/update-server.out")
update_home="$work/update-line"
fresh_home "$update_home"

# Pixels of the line's colour in the top 40 rows, and the right end of them.
line_pixels() {  # line_pixels PNG: "<count> <rightmost x>"
    convert "$1" -crop 400x40+0+0 +repage -fuzz 12% -fill black +opaque 'rgb(140,217,140)' \
        -fill white -opaque 'rgb(140,217,140)' txt:- 2>/dev/null |
        awk -F'[,:]' '/#FFFFFF/ { n++; if ($1 > r) r = $1 } END { print n + 0, r + 0 }'
}
update_case() {  # update_case NAME SERVED_VERSION WANT(line|none): one start, a screenshot, checked
    serve_version "$2"
    sleep 1.1  # the server trusts a file's time stamp once a second has passed
    base=$update_base start_in "$update_home"
    sleep 1
    import -window "$window" "$out/update-$1.png"
    read -r update_count update_right <<<"$(line_pixels "$out/update-$1.png")"
    echo "  $1 (served $2, own $own_version): $update_count pixels of the line's colour"
    if [ "$3" = line ]; then
        check_that "update line: $1 shows the line" test "$update_count" -gt 50
    else
        check_that "update line: $1 shows none" test "$update_count" -lt 5
    fi
}

update_case equal "$own_version" none
close_and_wait "update line: equal"
update_case older "0.0.1" none
close_and_wait "update line: older"
update_case newer "99.0.0" line
# The button follows the text on the same line.
xdotool mousemove --window "$window" $((update_right + 40)) 14 click 1
sleep 0.5
import -window "$window" "$out/update-skipped.png"
read -r update_count _ <<<"$(line_pixels "$out/update-skipped.png")"
check_that "update line: 跳过此版本 hides it at once" test "$update_count" -lt 5
close_and_wait "update line: skipped"
check_that "update line: the skip is saved in the player's options" \
    grep -q '"skipped_version": "99.0.0"' "$update_home/TALMERIX/hoopwright_settings.json"
update_case skipped-after-restart "99.0.0" none
close_and_wait "update line: skipped, restarted"
update_case newer-than-skipped "99.0.1" line
close_and_wait "update line: newer than the skipped one"

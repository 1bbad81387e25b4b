# One instance at a time, Linux program; sourced by run_e2e.sh. Uses from
# e2e_setup.sh: app, base, probe, out, work, pids, fresh_home, start_in,
# close_and_wait, keys_now, keys_are, press_for, start_recorder,
# events_since, wait_for, check/pass/fail
# (and app_pid, window as start_in sets them). Its own configuration folders
# (the default file), key recorder, other window and openbox.
#
# A second start with the same configuration folder finds the first by its
# lock on hoopwright.lock: it writes one line, presses nothing (the recorder
# sees no Enter), writes nothing, brings the first window to the front (the
# input focus with no window manager, also after one that ended; under
# openbox the active window, a minimised one restored) and exits 0. The
# first runs on and dunks. During the first one's start-up (its 2 s pause,
# no window yet) a second start says the tool is starting, not to use a
# window that is not there. A lock file that cannot be opened blocks
# nothing: the tool runs and says so once.

single_keys="$out/keys-single.log"
single_home="$work/single"
single_lock="$single_home/TALMERIX/hoopwright.lock"
running_line="本工具已在运行，本次启动不按任何键，直接退出"
starting_line="本工具正在启动，窗口稍后出现；本次启动不按任何键，直接退出"
single_events_since() {  # single_events_since LINE_COUNT: "down r|up r|..." after that many lines
    events_since "$single_keys" "$1"
}
# second_start NAME: the second start (its stderr in hoopwright-second-NAME.log), bounded;
# sets second_status, second_ms, second_events
second_start() {
    local n t0
    n=$(wc -l <"$single_keys")
    t0=$(date +%s%N)
    second_status=0
    XDG_CONFIG_HOME="$single_home" HOOPWRIGHT_INFO_SERVER="$base" timeout 20 "$app" \
        2>"$out/hoopwright-second-$1.log" || second_status=$?
    second_ms=$((($(date +%s%N) - t0) / 1000000))
    sleep 0.3  # any key event the process caused is in the recorder's log
    second_events=$(single_events_since "$n")
    echo "second start ($1): exit status $second_status after $second_ms ms"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# --- a lock file that cannot be opened (here a folder in its place) blocks
# nothing: the tool starts, says so once and works
broken_home="$work/broken-lock"
fresh_home "$broken_home"
mkdir "$broken_home/TALMERIX/hoopwright.lock"
start_in "$broken_home"
check "unusable lock file: the tool starts all the same" yes "$([ -n "$window" ] && echo yes || echo no)"
if [ -n "$window" ]; then
    sleep 0.3
    xdotool keydown r
    wait_for 3 keys_are "Shift_L r x"
    check "unusable lock file: R dunks" "Shift_L r x" "$(keys_now)"
    xdotool keyup r
    close_and_wait "unusable lock file"
fi
check "unusable lock file: one line says so" \
    "无法确认本工具是否已在运行（$broken_home/TALMERIX/hoopwright.lock: Is a directory），照常启动" \
    "$(grep -F '无法确认本工具是否已在运行' "$out/hoopwright.log" | tail -n1)"
check "unusable lock file: said once" 1 "$(grep -cF "$broken_home/TALMERIX/hoopwright.lock" "$out/hoopwright.log")"

# --- the second start
fresh_home "$single_home"
start_recorder "$single_keys" "single instance"
single_recorder=$recorder_pid
xmessage -name otherwin -geometry +560+100 "another program" >/dev/null 2>&1 &
pids+=($!)
other=$(timeout 20 xdotool search --sync --classname '^otherwin$' 2>/dev/null | head -n1)

start_in "$single_home"
first_pid=$app_pid first_window=$window
if [ -z "$first_window" ] || [ -z "$other" ]; then
    fail "single instance: no window (first '$first_window', other '$other')"
else
    sleep 0.5  # the first one's Enter tap and first frames
    check "the lock file holds the running instance's id" "$first_pid" "$(cat "$single_lock" 2>/dev/null)"
    config_before=$(stat -c '%y %s' "$single_home/TALMERIX/dunk_config.json")
    folder_before=$(ls -A "$single_home/TALMERIX" | paste -sd' ')

    # --- no window manager, after one that ended: its client list is left on
    # the root; the window is found and given the input focus all the same
    openbox --sm-disable >"$out/openbox-single.log" 2>&1 &
    single_openbox=$!
    pids+=($single_openbox)
    wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
    sleep 0.5
    kill "$single_openbox" 2>/dev/null; wait "$single_openbox" 2>/dev/null
    check "a window manager that ended left its client list on the root" yes \
        "$(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id' && echo yes || echo no)"
    timeout 10 xdotool windowfocus --sync "$other"
    second_start no-wm
    check "second start: exit status 0" 0 "$second_status"
    check "second start: ended before its start-up pause would have (< 2000 ms)" yes \
        "$([ "$second_ms" -lt 2000 ] && echo yes || echo "no: $second_ms ms")"
    check "second start: one line on stderr" "$running_line" "$(cat "$out/hoopwright-second-no-wm.log")"
    check "second start: no key event at all (no Enter tap)" "" "$second_events"
    check "second start: the first window has the input focus" "$first_window" "$(xdotool getwindowfocus 2>/dev/null)"
    check "second start: the configuration file and folder untouched" "$config_before|$folder_before" \
        "$(stat -c '%y %s' "$single_home/TALMERIX/dunk_config.json")|$(ls -A "$single_home/TALMERIX" | paste -sd' ')"
    check "the first instance still runs" yes "$(kill -0 "$first_pid" 2>/dev/null && echo yes || echo no)"
    n=$(wc -l <"$single_keys")
    press_for r 0.3
    sleep 0.2
    check "the first instance dunks, once" "down r|down Shift_L|down z|up z|down x|up r|up Shift_L|up x" \
        "$(single_events_since "$n")"

    # --- openbox: the first window minimised, another one active
    openbox --sm-disable >>"$out/openbox-single.log" 2>&1 &
    single_openbox=$!
    pids+=($single_openbox)
    if wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
        sleep 0.5
        # Minimised, the renderer is let go of; restored, it is made again:
        # the panel must look exactly as before. The pointer off the window,
        # so no hover colours one picture and not the other.
        xdotool mousemove 1270 1010
        sleep 0.5
        import -window "$first_window" "$out/before-minimise.png"
        timeout 10 xdotool windowminimize --sync "$first_window"
        timeout 10 xdotool windowactivate --sync "$other"
        minimised=$(viewable "$first_window" && echo viewable || echo minimised)
        # The renderer is a process of its own, ended while nobody looks.
        wait_for 5 sh -c "! pgrep -P $first_pid -x hoopwright-gl >/dev/null"
        check "minimised: the renderer process has ended" "" "$(pgrep -P "$first_pid" -x hoopwright-gl)"
        second_start "openbox"
        check "second start under openbox: exit status 0, one line, no key event" "0|$running_line|" \
            "$second_status|$(cat "$out/hoopwright-second-openbox.log")|$second_events"
        wait_for 3 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $first_window ]"
        check "second start under openbox: the minimised first window restored and active" \
            "minimised -> viewable, active $first_window" \
            "$minimised -> $(viewable "$first_window" && echo viewable || echo minimised), active $(xdotool getactivewindow 2>/dev/null)"
        check "restored: a renderer process draws again" 1 \
            "$(wait_for 10 pgrep -P "$first_pid" -x hoopwright-gl >/dev/null; pgrep -P "$first_pid" -x hoopwright-gl | wc -l)"
        # Its first frames after the restore: a new renderer takes a moment
        # to start (its GL driver loads anew), longer in a Debug build.
        differing=""
        for _ in $(seq 20); do
            sleep 0.25
            import -window "$first_window" "$out/after-restore.png"
            differing=$(compare -metric AE "$out/before-minimise.png" "$out/after-restore.png" null: 2>&1)
            [ "$differing" = 0 ] && break
        done
        check "restored: the panel's pixels as before the minimise (pixels that differ)" 0 "$differing"
    else
        fail "openbox did not start"
    fi
    kill "$single_openbox" 2>/dev/null; wait "$single_openbox" 2>/dev/null
    window=$first_window app_pid=$first_pid
    close_and_wait "single instance"

    # --- during the first one's start-up: it holds the lock from its first
    # step, its window comes after the 2 s pause
    XDG_CONFIG_HOME="$single_home" HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>>"$out/hoopwright.log" &
    app_pid=$!
    pids+=($app_pid)
    wait_for 3 sh -c "[ \"\$(cat '$single_lock' 2>/dev/null)\" = $app_pid ]" || fail "the starting copy took no lock"
    second_start starting
    check "second start during start-up: exit status 0, says the tool is starting, no key event" \
        "0|$starting_line|" "$second_status|$(cat "$out/hoopwright-second-starting.log")|$second_events"
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
    check "the starting copy's window appears all the same" yes "$([ -n "$window" ] && echo yes || echo no)"
    [ -z "$window" ] || close_and_wait "started during a second start"
fi
kill "$single_recorder" 2>/dev/null


# A window manager that ended: its properties stay on the root window
# (_NET_ACTIVE_WINDOW naming the window active in its time, the
# _NET_SUPPORTING_WM_CHECK claim naming its check window, which is gone or
# whose id a later client has taken) and count no more: the game-only filter
# follows the input focus, and the program starts. Sourced by run_e2e.sh;
# uses from e2e_setup.sh: probe, out, work, pids, fresh_home, start_in,
# close_and_wait, press_for, start_recorder, events_since, wait_for,
# check/pass/fail (and app_pid, window
# as start_in sets them). Its own configuration folder (the default file and
# an options file naming the game), windows, key recorder and openbox.

wm_keys="$out/keys-wm-gone.log"
wm_home="$work/wm-gone"
fresh_home "$wm_home"
printf '{\r\n    "game_program": "wmgame",\r\n    "sound_cues": false\r\n}\r\n' \
    >"$wm_home/TALMERIX/hoopwright_settings.json"
xmessage -name wmgame -geometry +560+100 "the game" >/dev/null 2>&1 &
pids+=($!)
xmessage -name wmchat -geometry +560+300 "a chat program" >/dev/null 2>&1 &
pids+=($!)
wm_game=$(timeout 20 xdotool search --sync --classname '^wmgame$' | head -n1)
wm_chat=$(timeout 20 xdotool search --sync --classname '^wmchat$' | head -n1)
start_recorder "$wm_keys" "window manager gone"
wm_recorder=$recorder_pid
wm_desktop=$(dirname "$probe")/x11_desktop_check
wm_dunk="down r|down Shift_L|down z|up z|down x|up r|up Shift_L|up x"
wm_press_r() {  # wm_press_r WHAT EXPECTED: R held 300 ms, and the keys the recorder saw
    local n; n=$(wc -l <"$wm_keys")
    press_for r 0.3; sleep 0.2
    check "$1" "$2" "$(events_since "$wm_keys" "$n")"
}
wm_root() {  # wm_root PROPERTY: the window the root's property names (0x…), nothing when it has none
    xprop -root "$1" 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'
}
wm_running() {  # a window manager runs: the root's claim names a window that names itself
    local id; id=$(wm_root _NET_SUPPORTING_WM_CHECK)
    [ -n "$id" ] && [ "$(xprop -id "$id" _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed 's/.*# //')" = "$id" ]
}
wm_start_openbox() {  # sets wm_openbox; status 1 when it does not start
    openbox --sm-disable >>"$out/openbox-gone.log" 2>&1 &
    wm_openbox=$!
    pids+=($wm_openbox)
    wait_for 10 wm_running && sleep 0.5
}
game_id=$(printf '0x%x' "$wm_game")

# --- openbox killed with the game active, under the running program
if wm_start_openbox; then
    start_in "$wm_home"
    sleep 0.5
    xdotool windowactivate --sync "$wm_game"; sleep 0.3
    wm_press_r "openbox, the game active: R dunks" "$wm_dunk"
    kill -KILL "$wm_openbox"; wait "$wm_openbox" 2>/dev/null
    xdotool windowfocus --sync "$wm_chat"; sleep 0.3
    check "openbox killed: its _NET_ACTIVE_WINDOW still names the game" "$game_id" "$(wm_root _NET_ACTIVE_WINDOW)"
    wm_press_r "openbox killed, the focus on chat: R does nothing" "down r|up r"
    check "openbox killed, the focus on chat: the backend's foreground program" wmchat "$("$wm_desktop" foreground)"
    xdotool windowfocus --sync "$wm_game"; sleep 0.3
    wm_press_r "openbox killed, the focus on the game: R dunks" "$wm_dunk"
    xdotool windowfocus --sync "$wm_chat"; sleep 0.3
    wm_press_r "openbox killed, the focus back on chat: R does nothing" "down r|up r"
    # A window manager again: its active window counts again.
    if wm_start_openbox; then
        xdotool windowactivate --sync "$wm_game"; sleep 0.3
        wm_press_r "openbox started again, the game active: R dunks" "$wm_dunk"
        xdotool windowactivate --sync "$wm_chat"; sleep 0.3
        wm_press_r "openbox started again, chat active: R does nothing" "down r|up r"
        # Ended by a signal it handles, with the game active (it leaves the
        # same properties behind).
        xdotool windowactivate --sync "$wm_game"; sleep 0.3
        kill -TERM "$wm_openbox"; wait "$wm_openbox" 2>/dev/null
        xdotool windowfocus --sync "$wm_chat"; sleep 0.3
        wm_press_r "openbox ended by SIGTERM, the focus on chat: R does nothing" "down r|up r"
    else
        fail "openbox did not start again"
    fi
    close_and_wait "openbox killed under the program"
else
    fail "openbox did not start"
fi

# --- the program started after the window manager died: the claim names a
# window that is gone, _NET_ACTIVE_WINDOW still the game
check "openbox gone: the root still names the game active" "$game_id" "$(wm_root _NET_ACTIVE_WINDOW)"
xdotool windowfocus --sync "$wm_chat"; sleep 0.3
check "openbox gone, its claim left: the backend's foreground program" wmchat "$("$wm_desktop" foreground)"
start_in "$wm_home"
check "openbox gone: the program opens its window" yes "${window:+yes}"
check "openbox gone: its claim cleared at start" "" "$(wm_root _NET_SUPPORTING_WM_CHECK)"
if [ -n "$window" ]; then
    sleep 0.5
    xdotool windowfocus --sync "$wm_chat"; sleep 0.3
    wm_press_r "started after openbox died, the focus on chat: R does nothing" "down r|up r"
    xdotool windowfocus --sync "$wm_game"; sleep 0.3
    wm_press_r "started after openbox died, the focus on the game: R dunks" "$wm_dunk"
    close_and_wait "started after openbox died"
else
    kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
fi

# --- the claim's id taken by a later client's window, which does not name
# itself: no window manager runs; the window library would abort at start
coproc wm_reused { "$probe" reused-wm-claim 2>&1; }
read -r -t 20 -u "${wm_reused[0]}" said || said=
check "a dead window manager's claim, its id taken by another client's window" held "$said"
xdotool windowfocus --sync "$wm_chat"; sleep 0.3
check "the claimed id taken: the backend's foreground program" wmchat "$("$wm_desktop" foreground)"
start_in "$wm_home"
if [ -n "$window" ]; then
    pass "the claimed id taken: the program opens its window"
    check "the claimed id taken: the claim cleared at start" "" "$(wm_root _NET_SUPPORTING_WM_CHECK)"
    close_and_wait "the claimed id taken"
else
    kill "$app_pid" 2>/dev/null; wait "$app_pid"
    fail "the claimed id taken: no window (exit status $?)"
fi
echo done >&"${wm_reused[1]}"
wait "$wm_reused_PID" 2>/dev/null
kill "$wm_recorder" 2>/dev/null

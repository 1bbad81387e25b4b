# Sound cues and the game-only filter of the Linux program; sourced by
# run_e2e.sh. Uses from e2e_setup.sh: app, base, probe, out, work, pids,
# here, fresh_home, start_in, close_and_wait, press_for, start_recorder,
# events_since, wait_for,
# check/pass/fail. Each part starts the program on a configuration folder of
# its own (the default file, and the options file it needs) and opens its
# own windows and key recorder.
#
# Sound: a private PulseAudio server with a null sink, started here with its
# own runtime folder; its monitor source is recorded while F1 and F2 switch
# the tool, and the recording is read back by frequency (identify_cues.py).
# Focus: two windows with their own WM_CLASS names; the shortcut must bring
# the dunk only while the chosen one has the focus, first with no window
# manager (the input focus) and then under openbox (_NET_ACTIVE_WINDOW).

focus_keys="$out/keys-focus.log"
keys_since() {  # keys_since LINE_COUNT: the recorder's key events after that many lines, "down r|up r|..."
    events_since "$focus_keys" "$1"
}

# --- sound cues through a real PulseAudio server
pa_dir="$work/pulse"
mkdir -p "$pa_dir/home"
if command -v pulseaudio >/dev/null && command -v parec >/dev/null; then
    HOME="$pa_dir/home" XDG_RUNTIME_DIR="$pa_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --load="module-native-protocol-unix" \
        --load="module-null-sink sink_name=cues rate=48000 channels=1" >"$out/pulseaudio.log" 2>&1 &
    pids+=($!)
    export_pulse="PULSE_SERVER=unix:$pa_dir/pulse/native"
    if wait_for 10 env HOME="$pa_dir/home" "$export_pulse" pactl info >/dev/null 2>&1; then
        # An idle null sink runs its clock in 2 s blocks, so a stream that
        # arrives then waits up to 2 s; a sound card keeps time. A silent
        # low-latency stream keeps the sink clocked like one.
        env HOME="$pa_dir/home" "$export_pulse" pacat --latency-msec=20 --format=s16le --rate=48000 --channels=1 \
            --raw </dev/zero 2>>"$out/parec.log" &
        pids+=($!)
        env HOME="$pa_dir/home" "$export_pulse" parec -d cues.monitor --format=s16le --rate=48000 --channels=1 \
            --raw >"$out/cues.raw" 2>"$out/parec.log" &
        parec_pid=$!
        pids+=($parec_pid)
        sound_home="$work/sound"
        fresh_home "$sound_home"
        HOME="$pa_dir/home" PULSE_SERVER="unix:$pa_dir/pulse/native" XDG_CONFIG_HOME="$sound_home" \
            HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>>"$out/hoopwright.log" &
        app_pid=$!
        pids+=($app_pid)
        window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
        sleep 0.5
        # Off, on, double, single: each key held 100 ms (less than the
        # 200 ms pause after a switch), 600 ms apart.
        pressed=()
        for key in F1 F1 F2 F2; do pressed+=($(date +%s%N)); press_for "$key" 0.1; sleep 0.5; done
        sleep 0.5
        close_and_wait "sound cues"
        kill "$parec_pid" 2>/dev/null; wait "$parec_pid" 2>/dev/null
        "$here/identify_cues.py" "$out/cues.raw" 48000 >"$out/cues.txt"
        sed 's/^/  /' "$out/cues.txt"
        # The recording's own start is not known to the millisecond, so the
        # cues are compared with the presses by their spacing.
        echo "  gaps between key presses (ms): $(printf '%s\n' "${pressed[@]}" | awk 'NR > 1 { printf " %.0f", ($1 - prev) / 1e6 } { prev = $1 }')"
        check "cues recorded from the sound server, by frequency" "cues: tool-off tool-on double single" \
            "$(tail -n1 "$out/cues.txt")"
        # Starts 600 ms apart as pressed, each under 150 ms and at about -12 dBFS.
        awk '$1 ~ /^[0-9]+$/ { if (prev != "") gap = gap " " ($1 - prev); prev = $1;
             if ($3 >= 150 || $4 > -11 || $4 < -13) bad = bad " " $0 }
             END { print "  gaps between cue starts (ms):" gap; if (bad != "") { print "  out of bounds:" bad; exit 1 } }' \
            "$out/cues.txt" && pass "cues under 150 ms at about -12 dBFS" || fail "cue length or level"
    else
        fail "private PulseAudio server did not start"; cat "$out/pulseaudio.log"
    fi
else
    fail "pulseaudio and parec are needed for the sound check (scripts/install-deps.sh)"
fi

# --- no sound server: the switch works, one line on stderr for any number of cues
quiet_home="$work/quiet"
fresh_home "$quiet_home"
PULSE_SERVER="unix:$work/no-such-server" XDG_CONFIG_HOME="$quiet_home" HOOPWRIGHT_INFO_SERVER="$base" \
    "$app" 2>"$out/hoopwright-no-sound.log" &
app_pid=$!
pids+=($app_pid)
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
sleep 0.5
for key in F1 F1 F2; do press_for "$key" 0.1; sleep 0.3; done
close_and_wait "no sound server"
check "no sound server: switches still saved" '"dunk_type": "double",' \
    "$(grep -o '"dunk_type": "double",' "$quiet_home/TALMERIX/dunk_config.json")"
check "no sound server: noted once on stderr" 1 "$(grep -c '没有可用的声音设备' "$out/hoopwright-no-sound.log")"

# --- game-only: the shortcut acts only while the chosen program has the focus
xmessage -name gamewin -geometry +560+100 "the game" >/dev/null 2>&1 &
pids+=($!)
xmessage -name chatwin -geometry +560+300 "a chat program" >/dev/null 2>&1 &
pids+=($!)
game=$(timeout 20 xdotool search --sync --classname '^gamewin$' | head -n1)
chat=$(timeout 20 xdotool search --sync --classname '^chatwin$' | head -n1)
focus_home="$work/focus"
fresh_home "$focus_home"
printf '{\r\n    "game_program": "gamewin",\r\n    "sound_cues": false\r\n}\r\n' \
    >"$focus_home/TALMERIX/hoopwright_settings.json"
start_recorder "$focus_keys" focus
focus_recorder=$recorder_pid
start_in "$focus_home"
sleep 0.5
dunk="down r|down Shift_L|down z|up z|down x|up r|up Shift_L|up x"
# Focus follows with no window manager by the server's focus reports; under
# openbox at the property change.
desktop=$(dirname "$probe")/x11_desktop_check
focus_checks() {  # focus_checks HOW FOCUS_COMMAND...: the three cases, with focus moved by the command
    local how=$1; shift
    "$@" "$chat"; sleep 0.3
    check "$how: the backend's foreground program" chatwin "$("$desktop" foreground)"
    check "$how: the picker lists both windows' programs" "chatwin gamewin" \
        "$("$desktop" visible | grep -E '^(chat|game)win$' | paste -sd' ')"
    local n; n=$(wc -l <"$focus_keys")
    press_for r 0.3; sleep 0.2
    check "$how: chat in front: R does nothing" "down r|up r" "$(keys_since "$n")"
    "$@" "$game"; sleep 0.3
    check "$how: the backend's foreground program" gamewin "$("$desktop" foreground)"
    n=$(wc -l <"$focus_keys")
    press_for r 0.3; sleep 0.2
    check "$how: game in front: R dunks" "$dunk" "$(keys_since "$n")"
    n=$(wc -l <"$focus_keys")
    xdotool keydown r; sleep 0.2
    "$@" "$chat"; sleep 0.3
    xdotool keyup r; sleep 0.2
    check "$how: focus leaves mid-dunk: the dunk finishes on let-go" "$dunk" "$(keys_since "$n")"
}
focus_checks "no window manager" xdotool windowfocus --sync
press_r() {  # press_r WHAT EXPECTED: R held 300 ms, and the keys seen after it
    local n; n=$(wc -l <"$focus_keys")
    press_for r 0.3; sleep 0.2
    check "no window manager, $1" "$2" "$(keys_since "$n")"
}
# A window opened after the program: nobody watched it before.
xmessage -name gamewin -title "late game" -geometry +560+500 "the game, again" >/dev/null 2>&1 &
pids+=($!)
late=$(timeout 20 xdotool search --sync --name '^late game$' | head -n1)
xdotool windowfocus --sync "$chat"; sleep 0.3
press_r "chat in front again: R does nothing" "down r|up r"
xdotool windowfocus --sync "$late"; sleep 0.3
press_r "a game window opened after the program: R dunks" "$dunk"
# The focus on windows inside the game's, then back to the outer one when the
# inner one is destroyed.
xdotool windowfocus --sync "$chat"; sleep 0.3
coproc inside { "$probe" focus-inside "$game" 2>&1; }
read -r -t 10 -u "${inside[0]}" said || said=
check "no window manager: the focus inside the game's window" inner "$said"
sleep 0.3
press_r "focus on a window inside the game's: R dunks" "$dunk"
echo next >&"${inside[1]}"
read -r -t 10 -u "${inside[0]}" said || said=
check "no window manager: that window destroyed, the focus on its parent" outer "$said"
sleep 0.3
press_r "focus back on its parent inside the game's: R dunks" "$dunk"
echo done >&"${inside[1]}"
wait "$inside_PID" 2>/dev/null
xdotool windowfocus --sync "$chat"; sleep 0.3
press_r "chat in front at last: R does nothing" "down r|up r"
openbox --sm-disable >"$out/openbox.log" 2>&1 &
openbox_pid=$!
pids+=($openbox_pid)
if wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    sleep 0.5
    focus_checks "openbox" xdotool windowactivate --sync
else
    fail "openbox did not start"
fi
check "the settings file is not rewritten by a run" \
    "$(printf '{\r\n    "game_program": "gamewin",\r\n    "sound_cues": false\r\n}\r\n' | od -An -tx1 | tr -d ' \n')" \
    "$(od -An -tx1 "$focus_home/TALMERIX/hoopwright_settings.json" | tr -d ' \n')"
close_and_wait "game-only"
kill "$openbox_pid" "$focus_recorder" 2>/dev/null; wait "$openbox_pid" 2>/dev/null

# A window manager that dies leaves the root window naming its check window,
# which is gone with it; the window library aborts at start on that claim
# unless the program clears it first.
"$probe" stale-wm-claim
check "a dead window manager's claim on the root window" 0 \
    "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; echo $?)"
start_in "$focus_home"
check "a dead window manager's claim: the program opens its window" yes "${window:+yes}"
check "a dead window manager's claim: cleared" 1 \
    "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; echo $?)"
if [ -n "$window" ]; then close_and_wait "a dead window manager's claim"; else kill "$app_pid" 2>/dev/null; fi

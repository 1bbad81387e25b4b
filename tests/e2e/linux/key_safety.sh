# Key safety and kill -9 checks of the Linux program; sourced by run_e2e.sh.
# Uses from e2e_setup.sh: app, base, probe, out, work, pids, here,
# golden_default, crlf_default, fresh_home, start_in, close_and_wait,
# keys_now, keys_are, press_for, report, start_recorder, wait_for,
# check/check_that/pass/fail.
#
# Each scenario starts the program with its own configuration folder (the
# default file: R shortcut, F1 tool toggle) and reads the X server's key map
# while the program runs and after it has exited. Only the tool switched off
# while the shortcut is held may leave the tool's keys down, and only while
# it runs. A key recorder of its own sees what the early signals let out.

safety_keys="$out/keys-safety.log"
start_recorder "$safety_keys" "key safety"
safety_recorder=$recorder_pid
# At rest the monitor waits for a key change for up to a second; polling, it
# wakes every millisecond: the threshold lies between the two by far.
rest_wakeups=20
monitor_wakeups() {  # monitor_wakeups PID: the monitor thread's context switches in one second
    local task tid="" before after
    for task in /proc/"$1"/task/*; do
        [ "$(cat "$task/comm" 2>/dev/null)" = monitor ] && tid=${task##*/}
    done
    [ -n "$tid" ] || { echo "no-monitor-thread"; return; }
    switches() { awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/task/$tid/status"; }
    before=$(switches "$1"); sleep 1; after=$(switches "$1")
    echo $((after - before))
}

# --- SIGTERM at rest: with no input the panel sleeps without a time-out,
# so the signal itself has to wake it
fresh_home "$work/rest-term"
start_in "$work/rest-term"
sleep 2
kill -TERM "$app_pid"
if wait_for 3 sh -c "! kill -0 $app_pid 2>/dev/null"; then
    wait "$app_pid"; check "SIGTERM at rest ends the program normally within 3 s" 0 $?
else
    fail "SIGTERM at rest: still running 3 s later"; kill -TERM "$app_pid"; wait "$app_pid"
fi

# --- a signal before the window exists: during the start-up pause, and
# during the start-up fetch (a server that takes the request and never
# answers, so the fetch would wait out its 5 s). The tool ends with exit
# code 0 well before either would be over (3 s, for a loaded machine; the
# fetch looks at the request about once a second), no window, nothing down.
# In the pause no key event is sent, not even the Enter tap's; the fetch
# comes after the tap, whose down and up were both sent.
python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1], flush=True)
c, _ = s.accept(); print("taken", flush=True); time.sleep(120)
' >"$work/silent.out" 2>&1 &
silent=$!
pids+=($silent)
wait_for 5 grep -qs . "$work/silent.out"
silent_base=http://127.0.0.1:$(head -n1 "$work/silent.out")
for when in pause fetch; do
    fresh_home "$work/early-$when"
    events_before=$(grep -cE ' (down|up) ' "$safety_keys")
    sent=""
    [ $when = fetch ] && sent="down KP_Enter|up KP_Enter"
    if [ $when = pause ]; then
        XDG_CONFIG_HOME="$work/early-$when" HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>"$work/early-$when.err" &
        app_pid=$!
        sleep 0.5
    else
        XDG_CONFIG_HOME="$work/early-$when" HOOPWRIGHT_INFO_SERVER="$silent_base" "$app" 2>"$work/early-$when.err" &
        app_pid=$!
        wait_for 10 grep -qs taken "$work/silent.out"
        sleep 0.3  # inside the transfer's wait
    fi
    pids+=($app_pid)
    signalled_at=$(date +%s%N)
    kill -TERM "$app_pid"
    if wait_for 3 sh -c "! kill -0 $app_pid 2>/dev/null"; then
        status=0
        wait "$app_pid" || status=$?
        ended_ms=$((($(date +%s%N) - signalled_at) / 1000000))
        echo "SIGTERM during the start-up $when: ended after $ended_ms ms"
        sleep 0.2  # the recorder's last events
        check "SIGTERM during the start-up $when: exit 0, the key events sent, nothing down, no window" \
            "0|$sent||" \
            "$status|$(grep -E ' (down|up) ' "$safety_keys" | tail -n +$((events_before + 1)) | cut -d' ' -f2- | paste -sd'|')|$(keys_now)|$(xdotool search --name '^Hoopwright - ' 2>/dev/null)"
    else
        fail "SIGTERM during the start-up $when: still running 3 s later"; kill -KILL "$app_pid"; wait "$app_pid"
    fi
done
kill "$silent" 2>/dev/null; wait "$silent" 2>/dev/null

# --- window closed while the shortcut is held: the tool lets go of its keys
# on the way out; only R, held by the user, stays down
safety_home="$work/safety"
fresh_home "$safety_home"
start_in "$safety_home"
xdotool keydown r
wait_for 3 keys_are "Shift_L r x"
running=$(keys_now)
check "R held: Shift and X down" "Shift_L r x" "$running"
close_and_wait "closed while R held"
after=$(keys_now)
report "window closed while R held" "$running" "$after"
check "closed while R held: only the user's R is down after exit" "r" "$after"
xdotool keyup r
check "closed while R held: nothing down once R is let go" "" "$(keys_now)"

# --- signals one after another while R is held: a closed terminal sends its
# hang-up twice, and a script forwards each. However many arrive, the tool
# lets go of its keys before it ends (after the shutdown has let go of them,
# one more signal may end it at once: the exit status is 0 or 143/129)
signals_home="$work/signals"
fresh_home "$signals_home"
for how in "SIGHUP twice" "SIGTERM again and again"; do
    start_in "$signals_home"
    xdotool keydown r
    wait_for 3 keys_are "Shift_L r x"
    running=$(keys_now)
    if [ "$how" = "SIGHUP twice" ]; then
        kill -HUP "$app_pid"; kill -HUP "$app_pid"; sent=2
    else
        # So fast that one lands at every step of the shutdown.
        sent=$("$here/signal_stream.py" "$app_pid" TERM)
    fi
    status=0
    wait "$app_pid" || status=$?
    after=$(keys_now)
    echo "$how: $sent signal(s) sent, exit status $status"
    report "$how while R held" "$running" "$after"
    check "$how while R held: only the user's R is down after exit" "r" "$after"
    xdotool keyup r
done

# --- a shutdown stuck before it lets go (a helper with the tool's own
# signal handling and injector presses X, takes two SIGTERMs and never ends):
# a second after the second signal X is let go and the process ends
stuck_status=0
"$(dirname "$probe")/stuck_shutdown" 2>"$work/stuck.err" || stuck_status=$?
check "a stuck shutdown and a second signal: X let go, exit code 143, one line" \
    "143||关闭超过 1 秒仍未完成：已松开按键，立即退出" "$stuck_status|$(keys_now)|$(cat "$work/stuck.err")"

# --- a click on the panel: its release comes during the implicit pointer
# grab of the button press; the monitor must see it and rest again (at rest
# it wakes about once a second, not once a millisecond)
grab_home="$work/grab"
fresh_home "$grab_home"
start_in "$grab_home"
sleep 0.5  # the Enter tap and the first frames
rest_before=$(monitor_wakeups "$app_pid")
xdotool mousemove --window "$window" 330 470 click 1
sleep 0.3
rest_after=$(monitor_wakeups "$app_pid")
echo "monitor wake-ups in one second: $rest_before before a click, $rest_after after it"
check "the monitor rests before a click" yes "$([ "$rest_before" -lt "$rest_wakeups" ] && echo yes || echo "no: $rest_before")"
check "the monitor rests again after a click" yes "$([ "$rest_after" -lt "$rest_wakeups" ] && echo yes || echo "no: $rest_after")"

# --- another program grabs the keyboard (a window manager's switcher, a
# menu) while R is held, and R is let go during the grab: the tool still sees
# the let-go and lets go of Shift and X at once, not when the grab ends
xdotool keydown r
wait_for 3 keys_are "Shift_L r x"
"$probe" grab-keyboard >"$work/grab.out" 2>&1 &
grabber=$!
pids+=($grabber)
if wait_for 5 grep -qs grabbed "$work/grab.out"; then
    xdotool keyup r
    wait_for 2 keys_are ""
    during=$(keys_now)
    kill "$grabber"; wait "$grabber" 2>/dev/null
    sleep 0.3  # the tool's passes after the grab ended
    after_grab=$(keys_now)
    check "keyboard grabbed, R let go during the grab: Shift and X let go while it lasts" "" "$during"
    check "keyboard grabbed, R let go during the grab: nothing down once it ended" "" "$after_grab"
else
    fail "keyboard grab: the probe could not grab the keyboard"; cat "$work/grab.out"; xdotool keyup r
fi
close_and_wait "click and keyboard grab"
check "click and keyboard grab: no key down after exit" "" "$(keys_now)"

# --- the tool switched off (F1) while R is held: it lets go of Shift at once
# and of X at the watcher's next poll; R let go and the exit send nothing more
start_in "$safety_home"
xdotool keydown r
wait_for 3 keys_are "Shift_L r x"
press_for F1 0.1  # one switch: shorter than its 200 ms pause
if wait_for 3 grep -q '"tool_enabled": false' "$safety_home/TALMERIX/dunk_config.json"; then
    pass "F1 switches the tool off (saved)"
else
    fail "F1 switches the tool off (saved)"
fi
wait_for 1 keys_are "r"
switched=$(keys_now)
check "switched off while R held: Shift and X let go at once, only R down" "r" "$switched"
xdotool keyup r
sleep 0.3  # many monitor passes and watcher polls
running=$(keys_now)
check "switched off, R let go: nothing down while running" "" "$running"
close_and_wait "switched off while R held"
after=$(keys_now)
report "F1 switched the tool off while R held, R let go" "$switched; R up: $running" "$after"
check "switched off while R held: no key down after exit" "" "$after"

# --- kill -9 at random moments while F1 is held, so that the tool switches
# (and saves) every ~200 ms (kill_during_saves.py, which the proof run uses
# for its 1,000 rounds): after each kill the file is exactly one of the two
# complete versions, a stray dunk_config.json.tmp is allowed (it is never
# read) and reported, and no key is down. The lock file that marks the
# running instance stays (the kernel drops the lock itself, so every round
# starts). Here every round must save: the machine is the stage's own.
kill_home="$work/kill"
kill_config="$kill_home/TALMERIX/dunk_config.json"
check_that "kill -9 during F1 toggles: every round saved, the file always a complete version, no other file, no key left down" \
    python3 "$here/kill_during_saves.py" "${HW_E2E_KILL_ROUNDS:-15}" "${app%/src/app/hoopwright}" "$out/kill" \
    --display "$DISPLAY" --home "$kill_home" --every-round ${HW_E2E_KILL_SEED:+--seed "$HW_E2E_KILL_SEED"}

# --- the next start loads the last complete version and leaves the file alone
# (a stray .tmp from the last kill stays beside it)
last_bytes=$(od -An -tx1 "$kill_config" | tr -d ' \n')
last_time=$(stat -c %y "$kill_config")
start_in "$kill_home"
xdotool keydown r
if [ "$last_bytes" = "$crlf_default" ]; then
    wait_for 3 keys_are "Shift_L r x"; expected="Shift_L r x"
else
    sleep 0.3; expected="r"  # switched off: R does nothing
fi
check "restart after the kills: R behaves as the file says ($([ "$expected" = r ] && echo off || echo on))" "$expected" "$(keys_now)"
xdotool keyup r
close_and_wait "restart after the kills"
check "restart after the kills: the file was read, not rewritten" "$last_time" "$(stat -c %y "$kill_config")"
check "restart after the kills: no key down after exit" "" "$(keys_now)"

# --- saves respect the file as the user left it: dunk_config.json is a
# symbolic link to a 0600 file kept elsewhere. A switch saves through the
# link (it stays a link, the file stays 0600); made read-only, the file is
# not replaced by the next switch, though the tool runs as root here
link_home="$work/link"
kept="$work/dotfiles/dunk_config.json"
mkdir -p "$link_home/TALMERIX" "$work/dotfiles"
cp "$golden_default" "$kept"
chmod 600 "$kept"
ln -s "$kept" "$link_home/TALMERIX/dunk_config.json"
file_state() { echo "$(stat -c '%F %a' "$link_home/TALMERIX/dunk_config.json") -> $(readlink "$link_home/TALMERIX/dunk_config.json"), $(stat -c %a "$kept"), $(grep -o '"tool_enabled": [a-z]*' "$kept")"; }
start_in "$link_home"
press_for F1 0.1
wait_for 3 grep -q '"tool_enabled": false' "$kept"
check "a switch saves through a symbolic link: the link stays, the file keeps 0600" \
    "symbolic link 777 -> $kept, 600, \"tool_enabled\": false" "$(file_state)"
check "saved through the link: nothing else in either folder (but the instance lock)" "dunk_config.json hoopwright.lock|dunk_config.json" \
    "$(ls -A "$link_home/TALMERIX" | paste -sd' ')|$(ls -A "$work/dotfiles" | paste -sd' ')"
close_and_wait "saved through a symbolic link"
chmod 400 "$kept"
start_in "$link_home"
press_for F1 0.1
sleep 0.5  # the switch and its save attempt
xdotool keydown r
wait_for 3 keys_are "Shift_L r x"
check "read-only file: F1 switched the tool on (R dunks)" "Shift_L r x" "$(keys_now)"
xdotool keyup r
check "a read-only file is not replaced by a switch" "symbolic link 777 -> $kept, 400, \"tool_enabled\": false" "$(file_state)"
check "a read-only file: no temporary left beside it" "dunk_config.json" "$(ls -A "$work/dotfiles" | paste -sd' ')"
close_and_wait "read-only file"
kill "$safety_recorder" 2>/dev/null

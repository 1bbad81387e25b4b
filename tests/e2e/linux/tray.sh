# The notification-area item (StatusNotifierItem over D-Bus), end to end;
# sourced by run_e2e.sh. Uses from e2e_setup.sh: probe, out, work, pids,
# here, golden_default, fresh_home, start_in, close_and_wait, keys_now,
# keys_are, press_for, report, start_recorder, events_since, wait_for,
# check/check_that/fail (and app_pid,
# window as start_in sets them). Its own session bus, watcher and
# configuration folder (the default file, then the options file it needs).
#
# A private session bus with a small watcher (tray_watcher.py) stands in for
# the desktop's tray host: the item registers with it; its tooltip and
# picture follow F1 (the ball, then greyed and crossed, then the same
# pixels again); its menu's 启用 switches the tool (the file says so); with
# 关闭窗口时隐藏到托盘 on, closing the window leaves the program running, and
# 退出 ends it with exit code 0 and no key down. Hidden, it dunks with what
# the run before it left (the double-hand dunk its menu chose): R held, Shift
# and X stay down. Without a bus (every other run here) nothing changes.

tray_home="$work/tray"
fresh_home "$tray_home"
dbus-daemon --session --nofork --print-address=3 3>"$work/tray-bus" >/dev/null 2>"$out/tray-bus.log" &
pids+=($!)
wait_for 5 test -s "$work/tray-bus" || fail "tray: the private session bus did not start"
tray_bus=$(head -n1 "$work/tray-bus")
tray_log="$out/tray-watcher.log"
# Debian's python3-dbus and python3-gi live with the system's python3 (another
# python3 may come first on PATH).
tray_python=/usr/bin/python3
: >"$tray_log"
DBUS_SESSION_BUS_ADDRESS=$tray_bus "$tray_python" "$here/tray_watcher.py" watch "$tray_log" 2>"$out/tray-watcher.err" &
pids+=($!)
wait_for 5 grep -q '^ready' "$tray_log" || fail "tray: the watcher did not start"
tray() { DBUS_SESSION_BUS_ADDRESS=$tray_bus "$tray_python" "$here/tray_watcher.py" "$@"; }
tray_config="$tray_home/TALMERIX/dunk_config.json"
wait_tool() {  # wait_tool true|false: until the file says the tool is so (3 s at most)
    wait_for 3 grep -q "\"tool_enabled\": $1" "$tray_config"
}

DBUS_SESSION_BUS_ADDRESS=$tray_bus start_in "$tray_home"
wait_for 5 grep -q '^registered ' "$tray_log"
service=$(sed -n 's/^registered //p' "$tray_log" | head -n1)
echo "  item: ${service:-none}"
check_that "tray: the item registers with the session bus's watcher" test -n "$service"
if [ -n "$service" ]; then
    on=$(tray show "$service")
    echo "  tool on:  $on"
    check_that "tray: active, the tooltip names the state, the picture is the ball" \
        bash -c '[[ $1 == "status=Active tooltip=Hoopwright - 已启用 - 单手隔扣 icon="* ]] && [[ $1 == *" red=0" ]] && [[ ! $1 == *" orange=0 "* ]]' _ "$on"
    menu=$(tray menu "$service" | paste -sd'|')
    echo "  menu: $menu"
    check_that "tray: the menu: 启用 (checked), 单手隔扣 / 双手隔扣 (radio), 显示面板, 退出" \
        test "$menu" = "1 启用 checkmark=1|2 -|3 单手隔扣 radio=1|4 双手隔扣 radio=0|5 -|6 显示面板|7 -|8 退出"
    press_for F1 0.05
    wait_tool false || true
    sleep 0.3
    off=$(tray show "$service")
    echo "  F1, off:  $off"
    check_that "tray: F1: the tooltip says 已禁用, the picture is greyed and crossed" \
        bash -c '[[ $1 == "status=Active tooltip=Hoopwright - 已禁用 - 单手隔扣 icon="* ]] && [[ $1 == *" orange=0 red="* ]] && [[ ! $1 == *" red=0" ]]' _ "$off"
    check_that "tray: the item said so (NewIcon, NewToolTip, LayoutUpdated)" \
        bash -c 'grep -q "signal NewIcon" "$1" && grep -q "signal NewToolTip" "$1" && grep -q "signal LayoutUpdated" "$1"' _ "$tray_log"
    tray click "$service" 1
    wait_tool true || true
    check_that "tray: the menu's 启用 switches the tool on (saved)" grep -q '"tool_enabled": true' "$tray_config"
    sleep 0.3
    check_that "tray: the very picture of the tool on comes back" test "$(tray show "$service")" = "$on"
    tray click "$service" 4
    wait_for 3 grep -q '"dunk_type": "double"' "$tray_config" || true
    check_that "tray: the menu's 双手隔扣 sets the dunk type (saved)" grep -q '"dunk_type": "double"' "$tray_config"
fi
close_and_wait "tray"

# Hidden by the close box, the tool dunks on; 退出 in the menu ends it.
# It starts from what the run above left: the double-hand dunk.
tray_keys="$out/keys-tray.log"
start_recorder "$tray_keys" tray
tray_recorder=$recorder_pid
tray_events_are() {  # tray_events_are LINE_COUNT EXPECTED: the recorder's key events after that many lines
    [ "$(events_since "$tray_keys" "$1")" = "$2" ]
}
printf '{\r\n    "hide_to_tray_on_close": true\r\n}\r\n' >"$tray_home/TALMERIX/hoopwright_settings.json"
DBUS_SESSION_BUS_ADDRESS=$tray_bus start_in "$tray_home"
wait_for 5 test "$(grep -c '^registered ' "$tray_log")" -ge 2
service=$(sed -n 's/^registered //p' "$tray_log" | sed -n 2p)
check_that "tray, hide: the item registers" test -n "$service"
"$probe" close "$window"
wait_for 3 sh -c "! xdotool search --onlyvisible --pid $app_pid --name '^Hoopwright - ' >/dev/null 2>&1" || true
check_that "tray, hide: the close box hid the window" \
    sh -c "! xdotool search --onlyvisible --pid $app_pid --name '^Hoopwright - ' >/dev/null 2>&1"
check_that "tray, hide: the program still runs" kill -0 "$app_pid"
[ -z "$service" ] || tray activate "$service"
wait_for 3 sh -c "xdotool search --onlyvisible --pid $app_pid --name '^Hoopwright - ' >/dev/null 2>&1" || true
check_that "tray, hide: a click on the item shows the window again" \
    sh -c "xdotool search --onlyvisible --pid $app_pid --name '^Hoopwright - ' >/dev/null 2>&1"
"$probe" close "$window"
sleep 0.5
# Double-hand, X is tapped before it is held: the keys are read once the
# recorder has seen the hold's press, never at the tap's (a read taken then
# can land in the 50 ms gap, with X up as it should be).
double_dunk="down r|down Shift_L|down x|up x|down x"
tray_before=$(wc -l <"$tray_keys")
xdotool keydown r
wait_for 3 tray_events_are "$tray_before" "$double_dunk" || true
dunking=$(keys_now)
sleep 0.3  # many monitor passes and watcher polls: still held
still=$(keys_now)
xdotool keyup r
wait_for 3 keys_are "" || true
running=$(keys_now)
wait_for 3 tray_events_are "$tray_before" "$double_dunk|up r|up Shift_L|up x" || true
check "tray, hide: hidden, from the double-hand dunk the run above left: R held: Shift, X tapped, X held; R let go: Shift and X released" \
    "$double_dunk|up r|up Shift_L|up x" \
    "$(events_since "$tray_keys" "$tray_before")"
check "tray, hide: hidden, R held: Shift and X held with it, and still 300 ms later" \
    "Shift_L r x|Shift_L r x" "$dunking|$still"
kill "$tray_recorder" 2>/dev/null
[ -z "$service" ] || tray click "$service" 8
if wait_for 10 sh -c "! kill -0 $app_pid 2>/dev/null"; then
    wait "$app_pid"; check "tray, hide: 退出 in the menu exits 0" 0 $?
else
    fail "tray, hide: 退出 did not end the program"; kill "$app_pid"
fi
after=$(keys_now)
report "hidden to the tray, a dunk, 退出" "$running" "$after"
check_that "tray, hide: no key down while hidden at rest, nor after 退出" test "$running|$after" = "|"

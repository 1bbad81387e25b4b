#!/usr/bin/env bash
# End-to-end check of the Linux program on its own virtual X server, with the
# real information server and an independent key recorder (X RECORD).
#
# usage: run_e2e.sh HOOPWRIGHT INFO_SERVER X11_PROBE [OUT_DIR]
# OUT_DIR receives the screenshots, the recorder's log and the program's
# stderr. Exit status 0 when every check passed.
set -u
app=$1 server=$2 probe=$3
out=${4:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../scripts/lib.sh"  # Xvfb, wait_for, check/pass/fail
mkdir -p "$out"
work=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

keys_now() { "$probe" keys-down | LC_ALL=C sort | paste -sd' '; }
key_rows=()
report() {  # report SCENARIO WHILE_RUNNING AFTER_EXIT: logs the keys down, keeps a table row
    echo "keys down after $1: ${3:-none}"
    key_rows+=("$1|${2:-none}|${3:-none}")
}
print_key_table() {
    echo "== keys left down (X server key map)"
    printf '  %-50s | %-28s | %s\n' scenario "while running" "after exit"
    local row
    for row in "${key_rows[@]}"; do
        IFS='|' read -r a b c <<<"$row"
        printf '  %-50s | %-28s | %s\n' "$a" "$b" "$c"
    done
}
# --- virtual X server (it picks a free display number itself). No
# autorepeat: the checks compare exact event sequences, and on a busy machine
# a key the tool holds can outlast the repeat delay. No reset when the last
# client leaves: a reset lets go of every key and would hide one left down.
# The X server and the keys held for a set time run at real-time priority
# where allowed (as in the benches): on a loaded machine a switch key held
# 100 ms could otherwise stay down past the tool's 200 ms switch pause.
realtime=()
chrt -f 10 true 2>/dev/null && realtime=(chrt -f 10)
press_for() {  # press_for KEY SECONDS: holds a key as a player would
    # One xdotool run: starting a second one can take longer than the hold.
    "${realtime[@]}" xdotool keydown "$1" sleep "$2" keyup "$1"
}
XVFB_LOG=$out/xvfb.log XVFB_WRAPPER="${realtime[*]}" xvfb_start -screen 0 1024x768x24 -r -noreset \
    || { echo "FAIL: Xvfb did not start"; exit 1; }
pids+=("$xvfb_pid")
export DISPLAY=$xvfb_display
echo "display $DISPLAY"

# --- the X11 backend against the server, before anything else holds keys
backend_tests=$(dirname "$probe")/x11_backend_tests
if "$backend_tests" >"$out/backend.log" 2>&1; then
    pass "X11 backend: $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$out/backend.log") cases"
else
    fail "X11 backend cases"; grep -E '^\[  FAILED|Failure|^Expected|^Value of|^  Actual|^Which is' "$out/backend.log"
fi

# --- information server on a free port, with this suite's record
"$server" --port 0 --records "$here/records.json" >"$work/server.out" 2>"$out/server.log" &
pids+=($!)
wait_for 10 grep -qs 'listening on' "$work/server.out" || { echo "FAIL: info server did not start"; exit 1; }
base=$(sed -n 's/^listening on //p' "$work/server.out")
expected_version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$here/records.json")

# --- recorder first, so it sees the Enter tap
"$probe" record >"$out/keys.log" 2>&1 &
recorder=$!
pids+=($recorder)
wait_for 5 grep -qs recording "$out/keys.log" || { echo "FAIL: recorder did not start"; exit 1; }

# --- the program
config_home="$work/config"
config="$config_home/TALMERIX/dunk_config.json"
# Started from a folder of its own, as a menu starts it from the home folder:
# the GUI library's imgui.ini must go into the configuration folder.
start_folder="$work/start-folder"
mkdir -p "$start_folder"
app_path=$(realpath "$app")
(cd "$start_folder" && XDG_CONFIG_HOME="$config_home" HOOPWRIGHT_INFO_SERVER="$base" exec "$app_path") \
    2>"$out/hoopwright.log" &
app_pid=$!
pids+=($app_pid)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Hoopwright - ' 2>/dev/null | head -n1)
[ -n "$window" ] || { echo "FAIL: no window"; exit 1; }
sleep 1  # a few frames

check "title (_NET_WM_NAME)" "Hoopwright - $expected_version" "$("$probe" title "$window")"
check "title (xdotool)" "Hoopwright - $expected_version" "$(xdotool getwindowname "$window")"
geometry=$(xdotool getwindowgeometry "$window" | tr -s ' ' | sed -n 's/.*Position: \([0-9,]*\).*/\1/p;s/.*Geometry: \([0-9x]*\).*/\1/p' | paste -sd' ')
check "window at (100,100), 400x600" "100,100 400x600" "$geometry"
check "Enter tapped first, as keypad Enter" "down KP_Enter|up KP_Enter" \
    "$(grep -E ' (down|up) ' "$out/keys.log" | head -n2 | cut -d' ' -f2- | paste -sd'|')"
golden_default=$here/../../fixtures/default_dunk_config.json  # the defaults' exact bytes
crlf_default=$(od -An -tx1 "$golden_default" | tr -d ' \n')
check "first start writes the default file" "$crlf_default" "$(od -An -tx1 "$config" 2>/dev/null | tr -d ' \n')"

import -window root "$out/screen.png" && import -window "$window" "$out/window.png" && pass "screenshots in $out"
# The basketball in the title bar: the window carries its icon at 16, 32, 48 px.
check "window icon (_NET_WM_ICON) at 16, 32 and 48 px" "16 x 16|32 x 32|48 x 48" \
    "$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]* x [0-9]*\)).*/\1/p' | paste -sd'|')"
# With the announcement the panel is taller than the window: the bottom
# lines are reached by the wheel (the picture scrolled to its end).
xdotool mousemove --window "$window" 200 540
for _ in 1 2 3 4 5; do xdotool click --window "$window" 5; sleep 0.05; done
sleep 0.5
import -window "$window" "$out/window-scrolled.png" && pass "screenshot scrolled to the end: $out/window-scrolled.png"
for _ in 1 2 3 4 5; do xdotool click --window "$window" 4; sleep 0.05; done
sleep 0.5

# --- the dunk: hold R, let go
before=$(grep -cE ' (down|up) ' "$out/keys.log")
xdotool keydown r
sleep 0.5
xdotool keyup r
sleep 0.3
dunk=$(grep -E ' (down|up) ' "$out/keys.log" | tail -n +$((before + 1)))
check "R held: Shift, Z tapped, X held; R let go: Shift and X released" \
    "down r|down Shift_L|down z|up z|down x|up r|up Shift_L|up x" "$(echo "$dunk" | cut -d' ' -f2- | paste -sd'|')"
echo "$dunk" | awk '$3=="z"&&$2=="down"{zd=$1} $3=="z"&&$2=="up"{zu=$1} $3=="x"&&$2=="down"{xd=$1}
    $3=="r"&&$2=="up"{ru=$1} $3=="x"&&$2=="up"{xu=$1}
    END{printf "  timing: Z held %.1f ms, X pressed %.1f ms after, X released %.1f ms after R\n", zu-zd, xd-zu, xu-ru}'
idle=$(keys_now)
check "no key left down" "" "$idle"

# --- rebind the shortcut: click its button, press T
# Button rows are fixed by the 18 px font and the 100 px announcement box:
# "设置快捷键" is the fourth rebind button.
xdotool mousemove 140 443 click 1
sleep 0.5  # the popup's 200 ms opening pause, and then some
# Held for 100 ms: the capture polls every 10 ms, and a tap that goes down
# and up between two polls is not seen (as on Windows).
xdotool keydown t
sleep 0.1
xdotool keyup t
if wait_for 3 grep -q '"shortcut_key": 84,' "$config"; then
    pass "rebinding by click and key press updates the file"
else
    fail "rebinding by click and key press updates the file"; cat "$config"
fi
import -window "$window" "$out/window-popup.png"

# --- resized: the panel fills the new client area in the next frames
xdotool windowsize "$window" 560 380
sleep 0.5
import -window root "$out/resized.png"
pixel() { convert "$out/resized.png" -format "%[pixel:p{$1,$2}]" info:; }
inside=$(pixel 655 475) outside=$(pixel 665 475) below=$(pixel 300 485)
if [ "$inside" != "$outside" ] && [ "$outside" = "$below" ]; then
    pass "resized window: panel fills 560x380 ($inside inside, $outside outside)"
else
    fail "resized window: inside $inside, outside $outside, below $below"
fi

# --- close with the popup still open
"$probe" close "$window"
if wait_for 10 sh -c "! kill -0 $app_pid 2>/dev/null"; then
    wait "$app_pid"; check "closing the window exits 0" 0 $?
else
    fail "program still running after close"
fi
check "imgui.ini in the configuration folder, nothing in the folder it was started from" "yes|" \
    "$([ -s "$config_home/TALMERIX/imgui.ini" ] && echo yes || echo no)|$(ls -A "$start_folder")"
after=$(keys_now)
report "normal exit (window closed, nothing held)" "$idle" "$after"
check "no key left down after exit" "" "$after"

# --- ended by SIGTERM while the shortcut is held: a normal shutdown that
# lets go of the keys the tool holds (only R, held by xdotool, stays down)
XDG_CONFIG_HOME="$config_home" HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>>"$out/hoopwright.log" &
app_pid=$!
pids+=($app_pid)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Hoopwright - ' 2>/dev/null | head -n1)
sleep 0.5
xdotool keydown t  # the shortcut since the rebind above
sleep 0.3
held=$("$probe" keys-down | LC_ALL=C sort | paste -sd' ')
kill -TERM "$app_pid"
wait "$app_pid"
check "SIGTERM ends the program normally" 0 $?
check "keys held by the tool before SIGTERM" "Shift_L t x" "$held"
after=$(keys_now)
report "SIGTERM while the shortcut (T) is held" "$held" "$after"
check "after SIGTERM only the user's key is down" "t" "$after"
xdotool keyup t

. "$here/key_safety.sh"  # its start-up signal checks read this recorder's log
kill "$recorder" 2>/dev/null
. "$here/cues_and_focus.sh"
. "$here/window_manager_gone.sh"
. "$here/player_timing.sh"
. "$here/single_instance.sh"
. "$here/x_server_gone.sh"
. "$here/update_line.sh"
. "$here/tray.sh"
. "$here/builtin_font.sh"

# --- no display: exit code 1, after the start-up delay
XDG_CONFIG_HOME="$config_home" HOOPWRIGHT_INFO_SERVER="$base" env -u DISPLAY "$app" 2>>"$out/hoopwright.log"
check "no display exits 1" 1 $?
XDG_CONFIG_HOME="$config_home" HOOPWRIGHT_INFO_SERVER="$base" DISPLAY=:4095 "$app" 2>>"$out/hoopwright.log"
check "unreachable display exits 1" 1 $?

print_key_table
echo "output in $out"
checks_summary

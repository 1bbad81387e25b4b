# The program's first start and a session with it: title, place and size,
# the Enter tap, the default file written, the icon, scrolling, a dunk, a
# rebind by click and key press, a resize, the close with a popup open, and
# SIGTERM while the new shortcut is held. Sourced by run_e2e.sh; uses from
# e2e_setup.sh: app, base, probe, out, work, pids, here, expected_version,
# crlf_default, fresh_home, keys_now, report, wait_for, check/pass/fail.
# Starts with no configuration folder (the first start makes it and writes
# the defaults) and a key recorder of its own.

# --- recorder first, so it sees the Enter tap
"$probe" record >"$out/keys.log" 2>&1 &
recorder=$!
pids+=($recorder)
wait_for 5 grep -qs recording "$out/keys.log" || { echo "FAIL: recorder did not start"; exit 1; }

# --- the program
config_home="$work/config"  # nothing there yet
config="$config_home/TALMERIX/dunk_config.json"
# Started from a folder of its own, as a menu starts it from the home folder:
# the GUI library's imgui.ini must go into the configuration folder.
start_folder="$work/start-folder"
mkdir -p "$start_folder"
app_path=$(realpath "$app")
(cd "$start_folder" && XDG_CONFIG_HOME="$config_home" HOOPWRIGHT_INFO_SERVER="$base" exec "$app_path") \
    2>>"$out/hoopwright.log" &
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
kill "$recorder" 2>/dev/null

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

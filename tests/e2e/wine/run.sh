#!/usr/bin/env bash
# End-to-end run of hoopwright.exe under wine on a private Xvfb, with a fresh
# prefix and the real information server on 127.0.0.1.
# Usage: tests/e2e/wine/run.sh [mingw build dir] [native build dir]
#   (defaults build/mingw and build/native; the native one holds the server)
# Leaves its logs, the key-event records and a screenshot in
# <mingw build dir>/e2e-wine/. Exits non-zero when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/wine-env.sh"

mingw=$(cd "${1:-$root/build/mingw}" && pwd)
native=$(cd "${2:-$root/build/native}" && pwd)
exe="$mingw/src/app/hoopwright.exe"
helpers="$mingw/tests/e2e/wine"
server="$native/server/hoopwright-info-server"
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
for f in "$exe" "$helpers/key_recorder.exe" "$helpers/key_holder.exe" "$helpers/close_window.exe" "$helpers/key_state.exe" \
  "$helpers/window_state.exe" "$server" "$font"; do
  [ -e "$f" ] || { echo "missing: $f" >&2; exit 2; }
done

out="$mingw/e2e-wine"
rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX="$out/prefix"
hw_wine_env

# The PASS/FAIL lines and their count come from scripts/lib.sh (through
# wine-env.sh).
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
ms_now() { echo $(( $(date +%s%N) / 1000000 )); }

server_pid=""
noglx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$noglx_pid" ] && kill "$noglx_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  hw_xvfb_stop
}
trap cleanup EXIT

hw_xvfb_start
echo "== display $DISPLAY, prefix $WINEPREFIX"
t0=$(ms_now)
hw_wine_prefix_ensure
# Wine's services, outside our pipes. Its desktop process takes the display of
# the program that started it and lives a few seconds after its last program;
# a program started in that time shares it, display driver included. So after
# the runs on another display (or none) the server starts anew: otherwise the
# next run, on a loaded machine, finds a desktop without a display driver.
start_wine() {
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null || true
}
restart_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  start_wine
}
start_wine
echo "== fresh prefix ready in $(( $(ms_now) - t0 )) ms"
# Fixture: a simplified-Chinese font where the program looks for one.
cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
check_that "no configuration folder before the first start" test ! -e "$WINEPREFIX/drive_c/TALMERIX"
# The panel reads no gamepad, so no XInput library is ever loaded: Wine's
# XInput keeps a device thread whose code the unload at shutdown can pull away.
check_that "the program never loads an XInput library" bash -c '! grep -qai "xinput[0-9]" "$1"' _ "$exe"

"$server" --listen 127.0.0.1 --port 0 --records "$here/records.json" >"$out/server.out" 2>"$out/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$out/server.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$out/server.out")
[ -n "$base" ] || { echo "information server did not start" >&2; exit 1; }
echo "== information server at $base"

# Starts hoopwright.exe under key_recorder; sets run_pid.
start_app() {  # start_app <name> <server base address>
  HOOPWRIGHT_INFO_SERVER=$2 wine "$helpers/key_recorder.exe" "$(winpath "$out/$1.keys")" "$(winpath "$out/$1.stderr")" \
    "$(winpath "$exe")" >"$out/$1.recorder.log" 2>&1 &
  run_pid=$!
}
# Prints the id of the visible program window once it is mapped.
wait_window() {
  local w=""
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
title_of() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
close_and_wait() {  # close_and_wait <name>: WM_CLOSE, then the program's exit code
  wine "$helpers/close_window.exe" Hoopwright || echo "  (no window to close)"
  local rc=0
  wait "$run_pid" || rc=$?
  echo "$rc" >"$out/$1.exit"
}
app_pid() { # the Linux process of the running hoopwright.exe in our prefix
  local p
  for p in $(grep -lsa 'hoopwright\.exe' /proc/[0-9]*/cmdline | cut -d/ -f3); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && grep -qa 'hoopwright\.exe' "/proc/$p/cmdline" \
      && ! grep -qa 'key_recorder' "/proc/$p/cmdline" && { echo "$p"; return; }
  done
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Key state as GetAsyncKeyState reports it to another process, by name.
keys_down() {
  local vk names=()
  for vk in $(wine "$helpers/key_state.exe" down | tr -d '\r'); do
    case $vk in 16) names+=(Shift) ;; 82) names+=(R) ;; 88) names+=(X) ;; 90) names+=(Z) ;; 112) names+=(F1) ;; *) names+=("vk$vk") ;; esac
  done
  echo "${names[*]}"
}
keys_are() { [ "$(keys_down)" = "$1" ]; }
wait_keys() {  # wait_keys <names>: until exactly those keys are down (5 s at most)
  for _ in $(seq 25); do keys_are "$1" && return 0; sleep 0.1; done
  return 1
}
key_rows=()
report() {  # report <scenario> <while running> <after exit>: logs the keys down, keeps a table row
  echo "  keys down after $1: ${3:-none}"
  key_rows+=("$1|${2:-none}|${3:-none}")
}

echo "== run 1: server up; title, screenshot, configuration file, a held shortcut, WM_CLOSE"
launched=$(ms_now)
start_app served "$base"
win=$(wait_window)
echo "  window mapped $(( $(ms_now) - launched )) ms after launch"
check_that "window appeared" test -n "$win"
if [ -n "$win" ]; then
  title=$(title_of "$win")
  echo "  title: $title"
  check_that "title is \"Hoopwright - \" + the served version (UTF-8 -> UTF-16 -> X)" test "$title" = "Hoopwright - 2.4.1-测试版"
  sleep 2  # a few frames
  import -window "$win" "$out/hoopwright.png"
  echo "  screenshot: $out/hoopwright.png"
  pid=$(app_pid)
  if [ -n "$pid" ]; then
    hz=$(getconf CLK_TCK); a=$(cpu_ticks "$pid"); sleep 3; b=$(cpu_ticks "$pid")
    echo "  idle CPU of hoopwright.exe over 3 s: $(( (b - a) * 100 / hz / 3 ))% of one core"
  fi
fi
cp "$root/tests/fixtures/default_dunk_config.json" "$out/default_config.json"
check_that "C:\\TALMERIX\\dunk_config.json is byte for byte the default file" \
  cmp "$out/default_config.json" "$WINEPREFIX/drive_c/TALMERIX/dunk_config.json"
wine "$helpers/key_holder.exe" 82 1500  # the user holds R for 1.5 s (room for a starved machine: the tap and gap take 100 ms)
sleep 0.5
idle=$(keys_down)
close_and_wait served
after=$(keys_down)
report "normal exit (WM_CLOSE, nothing held)" "$idle" "$after"
check_that "no key down before or after a normal exit" test "$idle|$after" = "|"
check_that "WM_CLOSE ends the program with exit code 0" test "$(cat "$out/served.exit")" = 0
check_that "stderr is empty when the fetch succeeds" test ! -s "$out/served.stderr"
check_that "key events: Enter tap, then Shift + Z tap + X held while R is down, Shift up then X up after" \
  python3 "$here/check_keys.py" "$out/served.keys" dunk

echo "== run 2: server down"
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_app down "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "window appeared" test -n "$win"
if [ -n "$win" ]; then
  title=$(title_of "$win")
  echo "  title: \"$title\""
  check_that "title ends after the dash" test "$title" = "Hoopwright - "
fi
close_and_wait down
check_that "WM_CLOSE ends the program with exit code 0" test "$(cat "$out/down.exit")" = 0
printf 'HTTP\xc7\xeb\xc7\xf3\xca\xa7\xb0\xdc: Couldn'"'"'t connect to server\r\n\xbb\xf1\xc8\xa1\xc8\xed\xbc\xfe\xd0\xc5\xcf\xa2\xca\xa7\xb0\xdc\r\n' >"$out/down.expected-stderr"
check_that "stderr holds the two lines in GBK" cmp "$out/down.expected-stderr" "$out/down.stderr"
iconv -f GBK -t UTF-8 "$out/down.stderr" | sed 's/^/  stderr: /'
check_that "key events: only the Enter tap" python3 "$here/check_keys.py" "$out/down.keys" enter

echo "== run 3: no display"
rc=0
started=$(ms_now)
env -u DISPLAY HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" wine "$exe" >"$out/nodisplay.out" 2>"$out/nodisplay.err" || rc=$?
echo "  exit code $rc after $(( $(ms_now) - started )) ms"
check_that "no usable display: exit code 1" test "$rc" = 1
check_that "no usable display: no window was shown" test -z "$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null || true)"
iconv -f GBK -t UTF-8 "$out/nodisplay.err" | sed 's/^/  stderr: /'
check_that "no usable display: stderr says no window could be made" \
  grep -q "启动失败：no window (CreateWindowExW failed, error 0)" <(iconv -f GBK -t UTF-8 "$out/nodisplay.err")
restart_wine

echo "== run 4: a display without OpenGL, so no Direct3D 11 device"
xvfb_start -extension GLX
noglx_pid=$xvfb_pid
noglx_display=${xvfb_display#:}
DISPLAY=":$noglx_display" start_app nodevice "http://127.0.0.1:$closed_port"
# Neither the hardware nor the WARP device can be made: the program says so in
# a message box (it has no console), which the user dismisses.
shown="" box=""
while kill -0 "$run_pid" 2>/dev/null; do
  w=$(DISPLAY=":$noglx_display" xdotool search --onlyvisible --name '^Hoopwright - ' 2>/dev/null || true)
  [ -n "$w" ] && shown=$w
  b=$(DISPLAY=":$noglx_display" xdotool search --onlyvisible --name '^Hoopwright$' 2>/dev/null | head -n1 || true)
  if [ -n "$b" ]; then
    box=$b
    DISPLAY=":$noglx_display" xdotool key --window "$b" Return 2>/dev/null || true
  fi
  sleep 0.05
done
rc=0
wait "$run_pid" || rc=$?
check_that "no device: exit code 1" test "$rc" = 1
check_that "no device: no program window was ever shown" test -z "$shown"
check_that "no device: a message box said so" test -n "$box"
iconv -f GBK -t UTF-8 "$out/nodevice.stderr" | sed 's/^/  stderr: /'
check_that "no device: stderr names the device (hardware and WARP)" \
  grep -q "no Direct3D 11 device (hardware 0x[0-9A-F]*, WARP 0x[0-9A-F]*)" <(iconv -f GBK -t UTF-8 "$out/nodevice.stderr")
check_that "no device: the Enter tap was still sent" python3 "$here/check_keys.py" "$out/nodevice.keys" enter
kill "$noglx_pid" 2>/dev/null || true
restart_wine

echo "== run 4b: the hardware device refused (test switch): drawn with WARP"
HOOPWRIGHT_TEST_REFUSE_HARDWARE_DEVICE=1 start_app warp "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "WARP: window appeared" test -n "$win"
close_and_wait warp
check_that "WARP: WM_CLOSE ends the program with exit code 0" test "$(cat "$out/warp.exit")" = 0
check_that "WARP: stderr says the software device is used" \
  grep -q "使用 WARP 软件设备" <(iconv -f GBK -t UTF-8 "$out/warp.stderr")

echo "== run 5: key safety - window closed while R is held"
# The user's R goes down and stays down (key_state press/release) until the
# program has exited: the tool must let go of Shift and X on its way out.
start_app held "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "window appeared" test -n "$win"
wine "$helpers/key_state.exe" press 82
wait_keys "Shift R X" || true
running=$(keys_down)
check_that "R held: Shift and X down (GetAsyncKeyState)" test "$running" = "Shift R X"
close_and_wait held
check_that "WM_CLOSE while R held ends the program with exit code 0" test "$(cat "$out/held.exit")" = 0
after=$(keys_down)
report "window closed while R held" "$running" "$after"
check_that "closed while R held: only the user's R is down after exit" test "$after" = "R"
wine "$helpers/key_state.exe" release 82
check_that "closed while R held: nothing down once R is let go" keys_are ""

echo "== run 6: key safety - tool switched off (F1) while R is held"
# Switched off while R is held, the tool lets go of Shift and X at once; R let
# go and the exit send nothing more.
config="$WINEPREFIX/drive_c/TALMERIX/dunk_config.json"
start_app switched "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "window appeared" test -n "$win"
wine "$helpers/key_state.exe" press 82
wait_keys "Shift R X" || true
wine "$helpers/key_holder.exe" 112 50  # one switch: shorter than its 200 ms pause
for _ in $(seq 30); do grep -q '"tool_enabled": false' "$config" && break; sleep 0.1; done
check_that "F1 switches the tool off (saved)" grep -q '"tool_enabled": false' "$config"
wait_keys "R" || true
switched=$(keys_down)
check_that "switched off while R held: Shift and X let go at once, only R down" test "$switched" = "R"
wine "$helpers/key_state.exe" release 82
sleep 0.3  # many monitor passes and watcher polls
running=$(keys_down)
check_that "switched off, R let go: nothing down while running" test -z "$running"
close_and_wait switched
check_that "WM_CLOSE ends the switched-off program with exit code 0" test "$(cat "$out/switched.exit")" = 0
after=$(keys_down)
report "F1 switched the tool off while R held, R let go" "$switched; R up: $running" "$after"
check_that "switched off while R held: no key down after exit" test -z "$after"

echo "== run 7: one instance at a time"
# A second hoopwright.exe finds the first by its mutex: one line, a message
# box it waits on until dismissed (closed here with WM_CLOSE, so no key event
# is made to dismiss it), the first window, minimised before, restored and in
# front, exit 0, no key event and no file written. The first runs on and
# dunks. Then the same with Notepad in front: the running window comes in
# front of it.
cp "$out/default_config.json" "$config"  # the tool on again (run 6 switched it off)
start_app first "http://127.0.0.1:$closed_port"
first_run=$run_pid
win=$(wait_window)
check_that "first instance: window appeared" test -n "$win"
config_before=$(stat -c '%y %s' "$config")
# Minimised, the tool lets go of its Direct3D device; restored, it makes it
# again: the panel must look exactly as before. The pointer off the window,
# so no hover colours one picture and not the other; each picture once the
# panel is drawn (more than the two colours of an empty window).
drawn_picture() {  # drawn_picture FILE: the window's picture once drawn (10 s at most)
  for _ in $(seq 50); do
    import -window "$win" "$1" 2>/dev/null && [ "$(convert "$1" -format '%k' info: 2>/dev/null || echo 0)" -gt 2 ] && return 0
    sleep 0.2
  done
  return 1
}
xdotool mousemove 1270 1010
sleep 1
drawn_picture "$out/before-minimise.png" || echo "  (the panel not drawn before the minimise)"
wine "$helpers/window_state.exe" minimise Hoopwright || true
for _ in $(seq 30); do [ "$(wine "$helpers/window_state.exe" shown Hoopwright | tr -d '\r')" = minimised ] && break; sleep 0.1; done
before=$(wine "$helpers/window_state.exe" shown Hoopwright | tr -d '\r')
launched=$(ms_now)
HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" wine "$helpers/key_recorder.exe" "$(winpath "$out/second.keys")" \
  "$(winpath "$out/second.stderr")" "$(winpath "$exe")" >"$out/second.recorder.log" 2>&1 &
second_run=$!
box=""
for _ in $(seq 200); do
  box=$(xdotool search --onlyvisible --name '^Hoopwright$' 2>/dev/null | head -n1 || true)
  [ -n "$box" ] && break
  kill -0 "$second_run" 2>/dev/null || break
  sleep 0.1
done
echo "  message box $(( $(ms_now) - launched )) ms after the second launch"
check_that "second instance: a message box says so" test -n "$box"
sleep 1  # the box stays until it is dismissed
check_that "second instance: waits while its box is shown" kill -0 "$second_run"
iconv -f GBK -t UTF-8 "$out/second.stderr" | sed 's/^/  stderr: /'
check_that "second instance: one line on stderr (GBK)" \
  test "$(iconv -f GBK -t UTF-8 "$out/second.stderr" | tr -d '\r')" = "本工具已在运行，本次启动不按任何键，直接退出"
wine "$helpers/close_window.exe" '#32770' || echo "  (no box to close)"
rc=0
for _ in $(seq 100); do kill -0 "$second_run" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second_run" 2>/dev/null; then
  check_that "second instance: ends once its box is dismissed" false
  kill "$second_run" 2>/dev/null || true
fi
wait "$second_run" || rc=$?
check_that "second instance: exit code 0" test "$rc" = 0
check_that "second instance: no key event while it ran (no Enter tap)" test "$(grep -cE ' (down|up) ' "$out/second.keys")" = 0
check_that "second instance: the configuration file untouched" test "$(stat -c '%y %s' "$config")" = "$config_before"
after="$(wine "$helpers/window_state.exe" shown Hoopwright | tr -d '\r'), in front: $(wine "$helpers/window_state.exe" foreground | tr -d '\r')"
echo "  first window before the second start: $before; after: $after"
check_that "second instance: the minimised first window restored and in front" \
  test "$before -> $after" = "minimised -> shown, in front: Hoopwright"
check_that "first instance: still running" kill -0 "$first_run"
sleep 1  # its first frames after the restore
drawn_picture "$out/after-restore.png" || echo "  (the panel not drawn after the restore)"
differing=$(compare -metric AE "$out/before-minimise.png" "$out/after-restore.png" null: 2>&1 || true)
echo "  pixels that differ between the panel before the minimise and after the restore: $differing"
check_that "restored: the panel's pixels as before the minimise (the device made again)" test "$differing" = 0
# The exe's basketball in its title bar, not Wine's default icon: Wine hands
# the window class's icons to X as _NET_WM_ICON; the ball's seams are drawn
# in one exact colour (0xff30180c, packaging/make_icon.py).
icon_pixels=$(xprop -id "$win" -notype 32c _NET_WM_ICON 2>/dev/null | tr ',' '\n' | tr -d ' ' | grep -c '^4281341964$' || true)
echo "  window icon: $icon_pixels seam-coloured pixels in _NET_WM_ICON"
check_that "the window shows the exe's icon (_NET_WM_ICON holds the ball)" test "${icon_pixels:-0}" -gt 0

# Another program in front (Notepad, not minimised): the second copy, which
# the player just started, hands the foreground to the running window.
wine notepad >"$out/notepad.log" 2>&1 &
notepad_run=$!
for _ in $(seq 100); do
  [ "$(wine "$helpers/window_state.exe" foreground | tr -d '\r')" = Notepad ] && break
  sleep 0.1
done
notepad_front=$(wine "$helpers/window_state.exe" foreground | tr -d '\r')
HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" wine "$helpers/key_recorder.exe" "$(winpath "$out/second2.keys")" \
  "$(winpath "$out/second2.stderr")" "$(winpath "$exe")" >"$out/second2.recorder.log" 2>&1 &
second_run=$!
for _ in $(seq 200); do
  [ -n "$(xdotool search --onlyvisible --name '^Hoopwright$' 2>/dev/null | head -n1)" ] && break
  kill -0 "$second_run" 2>/dev/null || break
  sleep 0.1
done
wine "$helpers/close_window.exe" '#32770' || echo "  (no box to close)"
for _ in $(seq 100); do kill -0 "$second_run" 2>/dev/null || break; sleep 0.1; done
kill "$second_run" 2>/dev/null || true
wait "$second_run" 2>/dev/null || true
sleep 0.3
in_front=$(wine "$helpers/window_state.exe" foreground | tr -d '\r')
echo "  in front before the second start: $notepad_front; after: $in_front"
check_that "second instance with Notepad in front: the running window comes in front of it" \
  test "$notepad_front -> $in_front" = "Notepad -> Hoopwright"
wine "$helpers/close_window.exe" Notepad >/dev/null 2>&1 || true
for _ in $(seq 50); do kill -0 "$notepad_run" 2>/dev/null || break; sleep 0.1; done
kill "$notepad_run" 2>/dev/null || true
wait "$notepad_run" 2>/dev/null || true

wine "$helpers/key_holder.exe" 82 1500
sleep 0.5
run_pid=$first_run
close_and_wait first
check_that "first instance: WM_CLOSE ends it with exit code 0" test "$(cat "$out/first.exit")" = 0
check_that "first instance: its Enter tap, then one dunk; nothing from the second" \
  python3 "$here/check_keys.py" "$out/first.keys" dunk

. "$here/tray.sh"
. "$here/fonts.sh"

echo
echo "== keys left down (GetAsyncKeyState from another process)"
printf '  %-48s | %-24s | %s\n' scenario "while running" "after exit"
for row in "${key_rows[@]}"; do
  IFS='|' read -r a b c <<<"$row"
  printf '  %-48s | %-24s | %s\n' "$a" "$b" "$c"
done
echo
if [ "$failures" -eq 0 ]; then echo "e2e-wine: all checks passed"; else echo "e2e-wine: $failures check(s) failed"; fi
[ "$failures" -eq 0 ]

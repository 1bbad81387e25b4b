# One instance at a time, hoopwright.exe. Sourced by run.sh; uses from
# e2e_setup.sh: exe, helpers, here, out, closed_port, config, fresh_config,
# start_app, wait_window, close_and_wait, winpath, ms_now, check_that (and
# run_pid as start_app sets it). Starts from the default file (the tool on).

echo "== run 7: one instance at a time"
# A second hoopwright.exe finds the first by its mutex: one line, a message
# box it waits on until dismissed (closed here with WM_CLOSE, so no key event
# is made to dismiss it), the first window, minimised before, restored and in
# front, exit 0, no key event and no file written. The first runs on and
# dunks. Then the same with Notepad in front: the running window comes in
# front of it.
fresh_config  # the tool on (a run before may have switched it off)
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

# Starts that cannot go as usual: the server down, no display, a display
# without OpenGL (no Direct3D 11 device), the hardware device refused.
# Sourced by run.sh; uses from e2e_setup.sh: exe, helpers, here, out,
# closed_port, fresh_config, start_app, wait_window, title_of,
# close_and_wait, restart_wine, xvfb_start, ms_now, pids, check_that. Starts
# from the default file; ends with Wine's services started anew on the
# stage's display.

fresh_config
echo "== run 2: server down"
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
pids+=($noglx_pid)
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


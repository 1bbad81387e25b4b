# The first start of hoopwright.exe in the fresh prefix, with the server up:
# title, screenshot, idle CPU, the default file written, a held shortcut,
# WM_CLOSE. Sourced by run.sh, first of the fragments: it needs the prefix
# as the set-up made it (no C:\TALMERIX yet). Uses from e2e_setup.sh: exe,
# helpers, here, out, WINEPREFIX, base, config, $out/default_config.json,
# start_app, wait_window, title_of, close_and_wait, app_pid, cpu_ticks,
# ms_now, keys_down, report, check_that.

check_that "no configuration folder before the first start" test ! -e "$WINEPREFIX/drive_c/TALMERIX"
# The panel reads no gamepad, so no XInput library is ever loaded: Wine's
# XInput keeps a device thread whose code the unload at shutdown can pull away.
check_that "the program never loads an XInput library" bash -c '! grep -qai "xinput[0-9]" "$1"' _ "$exe"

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

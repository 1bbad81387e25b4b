# The notification-area icon; sourced by run.sh. Uses from e2e_setup.sh:
# start_app, wait_window, close_and_wait, keys_down, report, check_that,
# config, settings, fresh_config, $out/default_config.json, helpers, out,
# here, closed_port (and run_pid as start_app sets it). Each run starts from
# the default file and the options file it needs. With no tray host on the
# display, Wine shows the icons in its own "Wine System Tray" window: its
# screenshots are the icon's pixels, a click on it is a click on the icon.
#   run 8: the icon appears (the ball); F1 turns it into the greyed, crossed
#     picture and back to the very same pixels (its middle: see icon_middle); the right-click menu (shot
#     into tray-menu.png) and its 启用, checked, switches the tool off (the file
#     says so); the close box then ends the program as before.
#   run 9: with 关闭窗口时隐藏到托盘 on, the close box hides the window; the
#     tool keeps running and dunking; 退出 in the menu ends it, exit code 0,
#     no key down.
# The menu's words are drawn with the menu font (Tahoma under Wine), linked
# here to the Chinese font of the fixture as Windows links its own.

wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma /t REG_MULTI_SZ \
  /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null 2>&1 || true

tray_window() {  # the id of Wine's tray window, once it is mapped
  local w=""
  for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
# The first icon's centre on the screen: icons are laid out from the left, a
# small icon and its margin wide, as high as the window.
icon_at() {
  local x y h
  x=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left Y: *//p')
  h=$(xwininfo -id "$1" | sed -n 's/^ *Height: *//p')
  echo "$((x + 10)) $((y + h / 2))"
}
tray_shot() {  # tray_shot <name>: $out/tray-<name>.png; prints the colours of its icon's middle
  import -window "$tray" "$out/tray-$1.png"
  icon_middle "$1"
}
pixels_of() { convert "$out/tray-$1-middle.png" -depth 8 rgb:- | sha256sum | cut -d' ' -f1; }
wait_config() {  # wait_config <true|false>: until the file says the tool is so (3 s at most)
  for _ in $(seq 30); do grep -q "\"tool_enabled\": $1" "$config" && return 0; sleep 0.1; done
  return 1
}
# Opens the icon's menu (right click), shoots it (<name>.png: the screen's
# change, cropped) and clicks its first item (启用) or its last (退出), whose
# centres lie about 11 px inside the menu's frame (Wine's menu metrics).
# With the mouse: the key recorder then sees no key of ours.
menu_pick() {  # menu_pick <first|last> <name>
  local ix iy bx by bw bh
  read -r ix iy < <(icon_at "$tray")
  import -window root "$out/$2-before.png"
  xdotool mousemove "$ix" "$iy" click 3
  sleep 1
  import -window root "$out/$2-after.png"
  read -r bx by bw bh < <(python3 "$here/tray_pixels.py" changed "$out/$2-before.png" "$out/$2-after.png" "$out/$2.png" || true)
  echo "  menu at (x y w h): $bx $by $bw $bh"
  [ -n "$bh" ] || return 0
  if [ "$1" = first ]; then
    xdotool mousemove $((bx + 34)) $((by + 15)) click 1
  else
    xdotool mousemove $((bx + 34)) $((by + bh - 16)) click 1
  fi
}
# The middle of the icon, 8 x 8 px, opaque in both pictures: Wine paints a
# changed icon over the last one, so only its edges keep traces of it.
icon_middle() {  # icon_middle <name>: $out/tray-<name>-middle.png; prints its colours
  local h
  h=$(xwininfo -id "$tray" | sed -n 's/^ *Height: *//p')
  convert "$out/tray-$1.png" -crop 8x8+6+$((h / 2 - 4)) +repage "$out/tray-$1-middle.png"
  python3 "$here/tray_pixels.py" colours "$out/tray-$1-middle.png"
}

echo "== run 8: the notification-area icon follows the tool; its menu switches it"
fresh_config
start_app tray "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "tray: window appeared" test -n "$win"
tray=$(tray_window)
check_that "tray: Wine's tray window shows an icon" test -n "$tray"
if [ -n "$tray" ]; then
  sleep 1
  on=$(tray_shot on)
  echo "  tool on: $on"
  check_that "tray: the icon is the ball while the tool is on" bash -c '[[ $1 =~ ball=([0-9]+)\ cross=0$ ]] && [ "${BASH_REMATCH[1]}" -gt 10 ]' _ "$on"
  wine "$helpers/key_holder.exe" 112 50
  wait_config false || true
  sleep 0.3  # the icon follows within the frame loop's pass; the tray window repaints
  off=$(tray_shot off)
  echo "  F1, tool off: $off"
  check_that "tray: F1 switches the tool off (saved)" grep -q '"tool_enabled": false' "$config"
  check_that "tray: the icon turns greyed and crossed" bash -c '[[ $1 =~ ball=0\ cross=([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 3 ]' _ "$off"
  wine "$helpers/key_holder.exe" 112 50
  wait_config true || true
  sleep 0.3
  tray_shot on-again >/dev/null
  check_that "tray: F1 again: the very pixels of the on icon come back" test "$(pixels_of on)" = "$(pixels_of on-again)"
  menu_pick first tray-menu
  check_that "tray: the menu was shot" test -s "$out/tray-menu.png"
  wait_config false || true
  check_that "tray: the menu's 启用 (checked) switches the tool off (saved)" grep -q '"tool_enabled": false' "$config"
  sleep 0.3
  check_that "tray: and the icon follows" test "$(pixels_of off)" = "$(tray_shot off-menu >/dev/null; pixels_of off-menu)"
fi
close_and_wait tray
check_that "tray: the close box still ends the program (exit code 0)" test "$(cat "$out/tray.exit")" = 0

echo "== run 9: 关闭窗口时隐藏到托盘: the close box hides, the tool keeps dunking, 退出 ends it"
cp "$out/default_config.json" "$config"
printf '{\r\n    "hide_to_tray_on_close": true\r\n}\r\n' >"$settings"
start_app hidden "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "hide: window appeared" test -n "$win"
tray=$(tray_window)
check_that "hide: the icon is on show" test -n "$tray"
wine "$helpers/close_window.exe" Hoopwright || true
shown=""
for _ in $(seq 30); do
  shown=$(wine "$helpers/window_state.exe" shown Hoopwright | tr -d '\r')
  [ "$shown" = hidden ] && break
  sleep 0.1
done
check_that "hide: the close box hid the window" test "$shown" = hidden
check_that "hide: the program still runs" kill -0 "$run_pid"
wine "$helpers/key_holder.exe" 82 1500  # a dunk, the window hidden
sleep 0.5
idle=$(keys_down)
if [ -n "$tray" ]; then menu_pick last tray-menu-hidden; fi
rc=""
for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run_pid" 2>/dev/null; then
  check_that "hide: 退出 in the menu ends the program" false
  wine "$helpers/close_window.exe" Hoopwright || true
fi
rc=0
wait "$run_pid" || rc=$?
after=$(keys_down)
report "hidden to the tray, a dunk, 退出 in the menu" "$idle" "$after"
check_that "hide: 退出 ends it with exit code 0" test "$rc" = 0
check_that "hide: no key down before or after 退出" test "$idle|$after" = "|"
check_that "hide: its Enter tap, then one dunk while hidden" python3 "$here/check_keys.py" "$out/hidden.keys" dunk
rm -f "$settings"

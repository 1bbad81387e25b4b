# The panel's renderer process; sourced by run_e2e.sh.
# Uses from e2e_setup.sh: out, work, fresh_home, start_in, close_and_wait,
# check/check_that/fail, wait_for (and app_pid, window as start_in sets
# them). Its own configuration folder (the default file).
# The tool process never loads a GL driver; its renderer, a child process,
# does, and ends while the window is minimised (under openbox here); the
# window then shows its last frame by itself the moment it is mapped again,
# with no renderer at all (the tool stopped while it is restored). A
# renderer that dies (killed here) costs the tool one stderr line: the next
# input starts a new one and the panel looks as before. A tool that is
# killed takes its renderer with it.

renderer_of() { pgrep -P "$1" -x hoopwright-gl; }
# Ended: gone, or a zombie nobody has collected yet.
process_ended() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
gl_driver_maps() { grep -oE '(dri/[a-z0-9_]+_dri\.so|libLLVM[^ ]*|libGLX_mesa[^ ]*)' "/proc/$1/maps" | sort -u | paste -sd' '; }
same_pixels_within() {  # same_pixels_within SECONDS BEFORE AFTER: screenshots until they match; prints the differing pixels
    local deadline=$((SECONDS + $1)) differing=""
    while :; do
        import -window "$window" "$3"
        differing=$(compare -metric AE "$2" "$3" null: 2>&1)
        [ "$differing" = 0 ] || [ $SECONDS -ge $deadline ] && break
        sleep 0.2
    done
    echo "$differing"
}

renderer_home="$work/renderer-process"
fresh_home "$renderer_home"
renderer_lines=$(wc -l <"$out/hoopwright.log")
start_in "$renderer_home"
wait_for 10 renderer_of "$app_pid"
renderer=$(renderer_of "$app_pid")
check "renderer: one renderer process, a child of the tool" 1 "$(grep -c . <<<"$renderer")"
check "renderer: the tool process maps no GL driver" "" "$(gl_driver_maps "$app_pid")"
check_that "renderer: its renderer maps one" grep -qE 'dri/[a-z0-9_]+_dri\.so' "/proc/$renderer/maps"

xdotool mousemove 1270 1010
sleep 0.5
import -window "$window" "$out/renderer-before.png"

openbox --sm-disable >>"$out/openbox-renderer.log" 2>&1 &
renderer_openbox=$!
pids+=($renderer_openbox)
if wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    sleep 1
    # Restored while the tool cannot run: what the window shows is the X
    # server's doing alone, its background. Two tries: once in about ten
    # runs here, the window came back as it was before the window manager
    # adopted it (no repaint at all), which a second minimise did not repeat.
    stopped_differing=""
    for try in 1 2; do
        timeout 10 xdotool windowminimize --sync "$window"
        wait_for 5 process_ended "$renderer" || fail "minimised (try $try): the renderer still runs"
        sleep 0.5
        kill -STOP "$app_pid"
        timeout 10 xdotool windowactivate --sync "$window"
        wait_for 5 sh -c "xwininfo -id $window | grep -q IsViewable"
        sleep 1  # past the window manager's restore
        differing=$(same_pixels_within 3 "$out/renderer-before.png" "$out/renderer-restored-stopped.png")
        stopped_differing+="${stopped_differing:+, }$differing"
        check "restored with the tool stopped (try $try): no renderer" "" "$(renderer_of "$app_pid")"
        kill -CONT "$app_pid"
        wait_for 10 renderer_of "$app_pid"
        renderer=$(renderer_of "$app_pid")
        [ "$differing" = 0 ] && break
        sleep 1
    done
    check_that "restored with the tool stopped: the last frame at once (pixels that differ: $stopped_differing)" \
        test "$differing" = 0
    wait_for 10 renderer_of "$app_pid"
    renderer=$(renderer_of "$app_pid")
    check "restored: a new renderer" 1 "$(grep -c . <<<"$renderer")"
    xdotool mousemove 1270 1010
    check "restored: the panel's pixels as before (pixels that differ)" 0 \
        "$(same_pixels_within 10 "$out/renderer-before.png" "$out/renderer-restored.png")"
else
    fail "renderer: openbox did not start"
fi
kill "$renderer_openbox" 2>/dev/null; wait "$renderer_openbox" 2>/dev/null
sleep 0.5

kill -KILL "$renderer"
sleep 0.3
# Input over the window: the frame it brings finds the renderer gone, and
# the next one starts a new renderer.
xdotool mousemove --window "$window" 60 60
sleep 0.3
xdotool mousemove 1270 1010
wait_for 10 sh -c "pgrep -P $app_pid -x hoopwright-gl | grep -vx $renderer"
new_renderer=$(renderer_of "$app_pid")
check "renderer killed: the tool runs on" yes "$(kill -0 "$app_pid" 2>/dev/null && echo yes || echo no)"
check "renderer killed: a new renderer after the next input" "one, new" \
    "$([ "$(grep -c . <<<"$new_renderer")" = 1 ] && echo one || echo "'$new_renderer'"), $([ "$new_renderer" != "$renderer" ] && echo new || echo old)"
check "renderer killed: stderr says so once" 1 \
    "$(tail -n +$((renderer_lines + 1)) "$out/hoopwright.log" | grep -c '面板的绘制进程已结束')"
check "renderer killed: the panel's pixels as before (pixels that differ)" 0 \
    "$(same_pixels_within 10 "$out/renderer-before.png" "$out/renderer-after.png")"

kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null
check_that "tool killed: its renderer ends with it" wait_for 5 process_ended "$new_renderer"

# The X server goes away under the running program: every thread ends with
# the process, one line on stderr, exit code 1, never a crash. Five rounds,
# each on an X server of its own that is killed while the program does
# something else: at rest, in a dunk (R held: the monitor, the release
# watcher and the key listener at work), under openbox, switching (F1 held),
# and just after its window showed. Sourced by run_e2e.sh; uses from
# e2e_setup.sh: app, base, out, work, pids, fresh_home, wait_for,
# xvfb_start, check/fail. Each round its own X server (not the stage's) and
# configuration folder (the default file).

gone_line_of() { echo "与 X 服务器 $1 的连接已断开，本工具退出"; }
gone_round() {  # gone_round N WHAT SIGNAL: one round; WHAT is what runs as the server dies
    local n=$1 what=$2 signal=$3 log="$out/hoopwright-x-gone-$1.log" server_pid display status
    XVFB_LOG="$out/xvfb-gone.log" xvfb_start -screen 0 1024x768x24 -noreset || { fail "x gone $n: Xvfb did not start"; return; }
    server_pid=$xvfb_pid display=$xvfb_display
    pids+=($server_pid)
    disown "$server_pid"  # its end by SIGKILL is this round's doing, not a line of bash's
    fresh_home "$work/x-gone-$n"
    DISPLAY=$display XDG_CONFIG_HOME="$work/x-gone-$n" HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>"$log" &
    local pid=$!
    pids+=($pid)
    local shown
    shown=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
    [ -n "$shown" ] || fail "x gone $n ($what): no window"
    case $what in
        rest) sleep 1 ;;
        dunk) DISPLAY=$display xdotool keydown r; sleep 0.3 ;;
        openbox)
            DISPLAY=$display openbox --sm-disable >>"$out/openbox-x-gone.log" 2>&1 &
            pids+=($!)
            DISPLAY=$display wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
            DISPLAY=$display xdotool windowactivate "$shown"; sleep 0.5 ;;
        switching) DISPLAY=$display xdotool keydown F1; sleep 0.1 ;;
        shown) ;;
    esac
    kill -"$signal" "$server_pid"
    if wait_for 10 sh -c "! kill -0 $pid 2>/dev/null"; then
        wait "$pid"; status=$?
    else
        status=running; kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fi
    wait_for 10 sh -c "! kill -0 $server_pid 2>/dev/null"
    check "x gone $n ($what, Xvfb SIG$signal): exit code 1, no crash" 1 "$status"
    check "x gone $n ($what): the line on stderr, once and last" "1|$(gone_line_of "$display")" \
        "$(grep -c 'X 服务器' "$log")|$(tail -n1 "$log")"
}
gone_round 1 rest KILL
gone_round 2 dunk KILL
gone_round 3 openbox TERM
gone_round 4 switching KILL
gone_round 5 shown TERM

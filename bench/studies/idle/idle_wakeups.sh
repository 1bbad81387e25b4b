#!/usr/bin/env bash
# Wake-ups and CPU of the Linux program at rest, per thread, in each window
# state, with and without a window manager, for one or more builds side by
# side.
#
#   bench/studies/idle/idle_wakeups.sh SECONDS OUT_DIR LABEL=BINARY [LABEL=BINARY ...]
#
# Per label and per desktop ("wm": openbox; "bare": no window manager) the
# program runs on its own Xvfb, with its own configuration folder and the
# information server address on a closed port, and is measured from /proc
# (bench/proc_cost.py) for SECONDS in each state, nobody touching it:
#   shown      the window on screen (after the first, busy seconds)
#   covered    (wm only) another window over the whole of it
#   minimised  (wm) iconified through the window manager
#   unmapped   (bare) taken off the screen: without a window manager nothing
#              can iconify a window, so this is the hidden state there
# All labels of a desktop are measured over the same seconds, so other work
# on a shared machine weighs on them alike. OUT_DIR gets DESKTOP-STATE-LABEL.json
# per measurement; a table per desktop and state goes to stdout: wake-ups are
# voluntary + involuntary context switches per second, CPU is run time
# (schedstat) in % of one core.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 SECONDS OUT_DIR LABEL=BINARY..."; exit 2; }
seconds=$1 out=$2
shift 2
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "idle bench: $tool is missing (scripts/install-deps.sh bench)"; exit 2; }
done
python3 -c 'import tkinter' 2>/dev/null || { echo "idle bench: python3-tk is missing (the covering window)"; exit 2; }
mkdir -p "$out"
work=$(mktemp -d /tmp/hoopwright-idle.XXXXXX)
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

. "$root/bench/lib.sh"  # wait_for
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# measure STATE: every running label over the same seconds
measure() {
    local state=$1 t label ids measured=()
    for t in "${targets[@]}"; do
        label=${t%%=*} ids=${t#*=}
        python3 "$root/bench/proc_cost.py" "$seconds" hoopwright="${ids%%:*}" Xvfb="${ids#*:}" \
            >"$out/$desktop-$state-$label.json" &
        measured+=($!)
    done
    for t in "${measured[@]}"; do wait "$t"; done
    for t in "${targets[@]}"; do
        label=${t%%=*}
        python3 "$root/bench/proc_cost.py" --table "$out/$desktop-$state-$label.json" "$desktop, $state: $label"
    done
}

# each_window COMMAND...: runs COMMAND with DISPLAY and WINDOW set, per label
each_window() {
    local t label
    for t in "${targets[@]}"; do
        label=${t%%=*}
        DISPLAY=$(cat "$work/$desktop-$label/display-name") WINDOW=$(cat "$work/$desktop-$label/window") "$@"
    done
}

for desktop in wm bare; do
    targets=()
    for arg in "$@"; do
        label=${arg%%=*} binary=${arg#*=}
        dir=$work/$desktop-$label
        mkdir -p "$dir/config"
        Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$dir/display" 2>"$dir/xvfb.log" &
        xvfb_pid=$!
        pids+=("$xvfb_pid")
        wait_for 10 grep -q . "$dir/display" || { echo "idle bench: Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
        display=:$(head -n1 "$dir/display")
        echo "$display" >"$dir/display-name"
        if [ "$desktop" = wm ]; then
            DISPLAY=$display openbox --sm-disable >"$dir/openbox.log" 2>&1 &
            pids+=($!)
        fi
        DISPLAY=$display XDG_CONFIG_HOME="$dir/config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
            "$binary" >"$dir/hoopwright.log" 2>&1 &
        app_pid=$!
        pids+=("$app_pid")
        # The program waits 2 s and taps Enter before its window appears.
        wait_for 30 env DISPLAY="$display" xdotool search --onlyvisible --name '^Hoopwright - ' \
            || { echo "idle bench: no window from $label"; cat "$dir/hoopwright.log"; exit 1; }
        DISPLAY=$display xdotool search --onlyvisible --name '^Hoopwright - ' | head -n1 >"$dir/window"
        targets+=("$label=$app_pid:$xvfb_pid")
    done
    # Past the first (busy) second.
    sleep 3
    measure shown
    if [ "$desktop" = wm ]; then
        # A plain window over the whole screen, raised above the panel.
        for t in "${targets[@]}"; do
            label=${t%%=*}
            DISPLAY=$(cat "$work/$desktop-$label/display-name") python3 -c '
import tkinter
root = tkinter.Tk(className="cover")
root.geometry("1280x1024+0+0")
root.attributes("-topmost", True)
root.mainloop()' >/dev/null 2>&1 &
            pids+=($!)
        done
        wait_for 10 each_window sh -c 'xdotool search --onlyvisible --class cover >/dev/null' \
            || { echo "idle bench: the covering window did not appear"; exit 1; }
        sleep 2
        measure covered
        each_window sh -c 'xdotool search --class cover | xargs -n1 xdotool windowkill' || true
        sleep 1
        each_window sh -c 'xdotool windowminimize "$WINDOW"'
        wait_for 5 each_window sh -c 'xprop -id "$WINDOW" WM_STATE | grep -q Iconic' \
            || { echo "idle bench: the window did not minimise"; exit 1; }
        sleep 2
        measure minimised
    else
        each_window sh -c 'xdotool windowunmap "$WINDOW"'
        sleep 2
        measure unmapped
    fi
    stop_all
done

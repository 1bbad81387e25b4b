#!/usr/bin/env bash
# Idle cost of the Linux program with its window shown and nobody touching
# it: CPU % of one core and wake-ups per second, per thread, over a window of
# SECONDS, for one or more builds side by side.
#
#   bench/studies/idle/idle_shown.sh SECONDS OUT_DIR LABEL=BINARY [LABEL=BINARY ...]
#
# Each program runs on its own Xvfb with openbox (as in bench/run.sh's
# "window shown" row), its own configuration folder and the information
# server address on a closed port. All programs are measured over the same
# seconds, so other work on a shared machine weighs on them alike. Per label,
# OUT_DIR gets LABEL.json (bench/proc_cost.py: the program and its X server);
# a table of the threads goes to stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 SECONDS OUT_DIR LABEL=BINARY..."; exit 2; }
seconds=$1 out=$2
shift 2
for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "idle bench: $tool is missing (scripts/install-deps.sh bench)"; exit 2; }
done
mkdir -p "$out"
work=$(mktemp -d /tmp/hoopwright-idle.XXXXXX)
. "$root/bench/lib.sh"  # wait_for, end_on_exit
end_on_exit
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

targets=()
for arg in "$@"; do
    label=${arg%%=*} binary=${arg#*=}
    dir=$work/$label
    mkdir -p "$dir/config"
    XVFB_LOG=$dir/xvfb.log xvfb_start || { echo "idle bench: Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
    pids+=("$xvfb_pid")
    display=$xvfb_display
    DISPLAY=$display openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    pids+=($!)
    DISPLAY=$display XDG_CONFIG_HOME="$dir/config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
        "$binary" >"$dir/hoopwright.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    # The program waits 2 s and taps Enter before its window appears.
    wait_for 30 env DISPLAY="$display" xdotool search --onlyvisible --name '^Hoopwright - ' \
        || { echo "idle bench: no window from $label"; cat "$dir/hoopwright.log"; exit 1; }
    targets+=("$label=$app_pid:$xvfb_pid")
done
# Past the first (busy) second and into the quiet pace.
sleep 3

measured=()
for t in "${targets[@]}"; do
    label=${t%%=*} ids=${t#*=}
    python3 "$root/bench/proc_cost.py" "$seconds" hoopwright="${ids%%:*}" Xvfb="${ids#*:}" >"$out/$label.json" &
    measured+=($!)
done
for pid in "${measured[@]}"; do wait "$pid"; done

for t in "${targets[@]}"; do
    label=${t%%=*}
    python3 "$root/bench/proc_cost.py" --table "$out/$label.json" "$label"
done

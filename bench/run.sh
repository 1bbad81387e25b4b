#!/usr/bin/env bash
# Timing and cost benchmark of the real Linux program and of the tools a
# Linux user would use instead, in one run on a private virtual X server.
#
#   bench/run.sh            (./dev bench calls this)
#
# Everything below runs twice: on the quiet machine ("quiet"), then beside a
# CPU load of two busy workers ("cpu2": stress-ng --cpu 2, started and
# stopped here at the run's own priority) — players run the tool next to a
# game that loads every core. A third pass, "awake" (not run by default:
# BENCH_LOADS="awake"), keeps both cores busy with two SCHED_IDLE workers,
# which yield to every other thread: the quiet machine without idle cores.
# Recorder check: bench_recorder_probe sends press/release pairs at known
# monotonic times; what the recorder makes of them is its own error.
# Timing: bench_key_driver presses the shortcut R through XTest at random
# moments with random holds; bench_key_recorder (XInput2 raw events of the
# master keyboard) sees every key event the server processes, whoever sent
# it, timed by the monotonic clock at receipt and by the server's own
# millisecond stamp. Send stamps: every X tool of the run (the driver,
# hoopwright, xbindkeys and the xdotool it starts, the plain chain, the
# recorder check's probe) runs with bench/send_stamp.c preloaded, which notes
# when each XTest key event left the process (within tens of µs at the median); the
# primary tables are timed from those, the receipt times give the view as
# the X server hands the events out.
# Played in turn by: hoopwright; xbindkeys running xdotool chains on R and
# on its release; a plain xdotool chain (playback only).
# The machine's own stalls: bench_hiccup_probe runs through every pass, one
# thread per CPU waiting as the program's pauses do (sleep to 1 ms before a
# deadline 10 ms ahead, then spin) at the program's priority, and notes how
# late each wait ends; analyze.py sets them beside ours and tells every slow
# press of ours that a probe saw the machine stall at the same moment. With
# it, the kernel's own accounts: /proc/stat (steal time) and
# /proc/pressure/cpu at the start and end of the pass, and the monitor's
# run-queue wait over the presses.
# Cost: CPU (schedstat run time) and memory of hoopwright idle with its
# window shown and minimised, and of xbindkeys idle, from /proc
# (bench/proc_cost.py); the monitor thread's CPU time over the presses.
# Rest: after the passes, bench/rest.sh writes the rest table (every window
# state against the rest goals, memory, restore to first frame, Wine).
# The program's own figures: it keeps the timing of its last 100 dunks
# (shown in its options popup) and writes them at exit when
# HOOPWRIGHT_TIMING_RECORD names a file; analyze.py sets them beside the
# recorders' for the same presses (Linux, and Wine).
# Wine: hoopwright.exe pressed the same way through SendInput, recorded by
# the low-level hook helper of the Windows end-to-end tests; the driver stamps
# its own sends, and a DLL loaded into the program before it starts stamps
# the program's (bench/wine_timing.sh; its build in build/bench-mingw).
#
# Settings (environment): BENCH_PRESSES (200), BENCH_PEER_PRESSES (100),
# BENCH_CHAIN_RUNS (80), BENCH_WINE_PRESSES (60, 0 to skip), BENCH_HOLD_MS
# (200-400), BENCH_IDLE_MS (80-250), BENCH_IDLE_SECONDS (60),
# BENCH_PROBE_PAIRS (200), BENCH_LOADS ("quiet cpu2": the passes, in order;
# "awake" too),
# BENCH_SEED (random), BENCH_NICE (-10: the nice value of everything the run
# starts, 0 to leave it), BENCH_BUILD_DIR (build/bench), BENCH_OUT
# (bench/results). Finished studies, each rerun on its own: bench/studies/.
# Needs: Xvfb, openbox, xdotool, xbindkeys, x11-utils, python3-matplotlib,
# stress-ng (scripts/install-deps.sh bench, which this script runs).
set -euo pipefail
# A session of its own: the scheduler shares the cores between sessions
# (autogroups) before it looks at nice values, so the priority below can only
# shield the run from other work if the run is a session by itself.
if [ -z "${BENCH_OWN_SESSION:-}" ] && command -v setsid >/dev/null; then
    BENCH_OWN_SESSION=1 exec setsid --wait "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
out=${BENCH_OUT:-$root/bench/results}
presses=${BENCH_PRESSES:-200}
peer_presses=${BENCH_PEER_PRESSES:-100}
chain_runs=${BENCH_CHAIN_RUNS:-80}
wine_presses=${BENCH_WINE_PRESSES:-60}
hold=${BENCH_HOLD_MS:-200-400}
idle=${BENCH_IDLE_MS:-80-250}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
probe_pairs=${BENCH_PROBE_PAIRS:-200}
loads=${BENCH_LOADS:-quiet cpu2}
priority=${BENCH_NICE:--10}
seed=${BENCH_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
py=/usr/bin/python3  # the system interpreter, which has python3-matplotlib
stamp=$(date -u +%Y%m%d-%H%M%S)

# The best settings for xdotool: --delay 0 (its default sleeps 12 ms after
# every key event). The xbindkeys chain is the same commands.
xd_press='xdotool keydown --delay 0 shift keydown --delay 0 z sleep 0.05 keyup --delay 0 z sleep 0.05 keydown --delay 0 x'
xd_release='xdotool keyup --delay 0 shift keyup --delay 0 x'

"$root/scripts/install-deps.sh" bench
for tool in Xvfb openbox xdotool xbindkeys xprop stress-ng; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh bench)"; exit 2; }
done
$py -c 'import matplotlib' 2>/dev/null || { echo "bench: python3-matplotlib is missing"; exit 2; }

echo "== building (Release) in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOOPWRIGHT_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j2 hoopwright hoopwright-info-server bench_key_recorder bench_key_driver bench_recorder_probe bench_send_stamp bench_hiccup_probe \
    >"$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }

# From here on, everything this script starts inherits one priority: the
# X server, the program, the peers, the recorder and the CPU load alike.
# Raising it (root only) shields the whole run from other work on a shared
# machine without favouring any tool.
if [ "$priority" != 0 ]; then
    renice -n "$priority" -p $$ >/dev/null 2>&1 || { echo "bench: cannot set nice $priority; running at 0"; priority=0; }
    # The session's share against other sessions gets the same value.
    if [ "$priority" != 0 ] && [ -e /proc/self/autogroup ]; then
        echo "$priority" >"/proc/$$/autogroup" 2>/dev/null || echo "bench: cannot set the session's nice value"
        echo "session: $(cat "/proc/$$/autogroup")"
    fi
fi

work=$(mktemp -d /tmp/hoopwright-bench.XXXXXX)
pids=()
. "$root/bench/lib.sh"  # wait_for, start_cpu_load, stop_cpu_load
cleanup() {
    local pid
    stop_cpu_load
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The raw records of the last run stay beside the build, for a second look.
    rm -rf "$build/bench-last-run" && mv "$work" "$build/bench-last-run" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pass_dir=$work
now_ns() { $py -c 'import time; print(time.monotonic_ns())'; }
mark() { echo "$1 $(now_ns)" >>"$pass_dir/phases.txt"; }

# Real-time priority where allowed, for the measuring apparatus only: the X
# server (which orders, stamps and hands out every event, for every tool
# alike), the recorder, whose receipt times are the measurement, and the
# recorder check's key source. None should queue behind the CPU load.
realtime=()
chrt -f 10 true 2>/dev/null && realtime=(chrt -f 10) && echo "X server, recorder and its check: SCHED_FIFO 10"

# A private X server on a free display, with a window manager (minimising
# a window needs one).
XVFB_LOG=$work/xvfb.log XVFB_WRAPPER="${realtime[*]}" xvfb_start || { echo "bench: Xvfb did not start"; exit 1; }
pids+=("$xvfb_pid")
export DISPLAY=$xvfb_display
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || { echo "bench: openbox did not start"; exit 1; }

port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/server/hoopwright-info-server" --listen 127.0.0.1 --port "$port" --records "$root/server/records.json" \
    >"$work/server.log" 2>&1 &
pids+=($!)

cat >"$work/xbindkeysrc" <<EOF
"$xd_press"
  r
"$xd_release"
  Release + r
"$xd_release"
  Release + shift + r
EOF

# "${stamped[@]}" COMMAND runs it with the send stamp library preloaded
# (env execs it: $! stays the command's own pid); its records land in the
# pass's stamps folder when each process exits. Only the commands so marked
# get it, and what they start (xbindkeys' shell and xdotool).
stamped=()

drive() {  # drive PRESSES LOG
    "${stamped[@]}" "$build/bench/bench_key_driver" r "$1" "$seed" "${hold%-*}" "${hold#*-}" "${idle%-*}" "${idle#*-}" >"$2"
}

# The program's monitor thread (threads carry their names) and its run time.
monitor_tid() { grep -lx monitor /proc/"$1"/task/*/comm 2>/dev/null | head -n1 | cut -d/ -f5; }
run_ns() { if [ -n "$2" ]; then cut -d' ' -f1 "/proc/$1/task/$2/schedstat"; else echo 0; fi; }
wait_ns() { if [ -n "$2" ]; then cut -d' ' -f2 "/proc/$1/task/$2/schedstat"; else echo 0; fi; }
# The kernel's counters of the whole machine: the CPU line of /proc/stat
# (user nice system idle iowait irq softirq steal, clock ticks) and the CPU
# pressure's "some" total (µs).
machine_counters() {
    echo "$1_stat $(head -n1 /proc/stat | cut -d' ' -f2- | xargs)"
    [ -r /proc/pressure/cpu ] && echo "$1_psi $(sed -n 's/^some .*total=//p' /proc/pressure/cpu)"
    echo "$1_ns $(now_ns)"
}

one_pass() {  # one_pass LOAD: every measurement, into $work/LOAD
    local load=$1 recorder_pid app_pid window peer_pid monitor before_ns before_wait_ns probe_pid
    pass_dir=$work/$load
    mkdir -p "$pass_dir/config" "$pass_dir/stamps"
    stamped=(env SEND_STAMP_DIR="$pass_dir/stamps" LD_PRELOAD="$build/bench/libbench_send_stamp.so")
    echo
    echo "======== pass: $load"
    {
        echo "load_start $(cut -d' ' -f1-3 /proc/loadavg)"
        echo "seed $seed"
        echo "nice $priority"
        echo "load $load"
        machine_counters pass_start
    } >>"$pass_dir/meta.txt"
    "$build/bench/bench_hiccup_probe" "$pass_dir/hiccups.txt" >"$pass_dir/hiccups.log" 2>&1 &
    probe_pid=$!
    pids+=("$probe_pid")
    wait_for 5 grep -q ready "$pass_dir/hiccups.log" || { echo "bench: the hiccup probe did not start"; exit 1; }
    if [ "$load" = cpu2 ]; then
        # Two busy workers at the run's own priority (started after the
        # renice above, so they inherit it), in the run's own session.
        SETTLE_SECONDS=3 start_cpu_load "$pass_dir/stress.log"
    elif [ "$load" = awake ]; then
        # Two workers that only take a core nobody else wants (SCHED_IDLE):
        # no core ever halts, yet every other thread runs as on the quiet
        # machine. Tells the cost of waking an idle (virtual) core apart.
        SETTLE_SECONDS=3 start_cpu_load "$pass_dir/stress.log" --sched idle
    fi

    "${realtime[@]}" "$build/bench/bench_key_recorder" "$pass_dir/events.txt" 2>"$pass_dir/recorder.log" &
    recorder_pid=$!
    pids+=("$recorder_pid")
    wait_for 10 grep -q ready "$pass_dir/recorder.log" || { echo "bench: recorder did not start"; cat "$pass_dir/recorder.log"; exit 1; }
    echo "machine: $(nproc) cores; $(uptime)"

    # 0. The recorder against a source with known timing.
    echo "== recorder check: $probe_pairs press/release pairs at known times"
    mark probe_start
    "${realtime[@]}" "${stamped[@]}" "$build/bench/bench_recorder_probe" q "$probe_pairs" "$seed" >"$pass_dir/probe.txt"
    mark probe_end
    sleep 0.5

    # 1. hoopwright, its window shown.
    echo "== hoopwright: $presses presses (hold $hold ms, idle $idle ms, seed $seed)"
    XDG_CONFIG_HOME="$pass_dir/config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$port" \
        HOOPWRIGHT_TIMING_RECORD="$pass_dir/own-record.txt" \
        "${stamped[@]}" "$build/src/app/hoopwright" >"$pass_dir/hoopwright.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    wait_for 30 xdotool search --onlyvisible --name '^Hoopwright' || { echo "bench: no hoopwright window"; exit 1; }
    window=$(xdotool search --onlyvisible --name '^Hoopwright' | head -n1)
    sleep 1
    monitor=$(monitor_tid "$app_pid")
    before_ns=$(run_ns "$app_pid" "$monitor")
    before_wait_ns=$(wait_ns "$app_pid" "$monitor")
    mark ours_start
    drive "$presses" "$pass_dir/driver-ours.txt"
    mark ours_end
    echo "monitor_cpu_us_per_press $(( ($(run_ns "$app_pid" "$monitor") - before_ns) / presses / 1000 ))" \
        >>"$pass_dir/meta.txt"
    echo "monitor_rq_wait_us_per_press $(( ($(wait_ns "$app_pid" "$monitor") - before_wait_ns) / presses / 1000 ))" \
        >>"$pass_dir/meta.txt"
    sleep 0.5

    # 3. Idle cost, with xbindkeys (the peer) idle alongside in the same windows.
    "${stamped[@]}" xbindkeys -n -f "$work/xbindkeysrc" >"$pass_dir/xbindkeys.log" 2>&1 &
    peer_pid=$!
    pids+=("$peer_pid")
    sleep 1
    echo "== idle cost, window shown: ${idle_seconds} s"
    $py "$root/bench/proc_cost.py" "$idle_seconds" hoopwright="$app_pid" xbindkeys="$peer_pid" Xvfb="$xvfb_pid" \
        >"$pass_dir/cost-shown.json"
    xdotool windowminimize "$window"
    wait_for 5 sh -c "xprop -id $window WM_STATE | grep -q Iconic" || { echo "bench: the window did not minimise"; exit 1; }
    sleep 1
    echo "== idle cost, window minimised: ${idle_seconds} s"
    $py "$root/bench/proc_cost.py" "$idle_seconds" hoopwright="$app_pid" xbindkeys="$peer_pid" Xvfb="$xvfb_pid" \
        >"$pass_dir/cost-minimised.json"
    cp "/proc/$app_pid/smaps" "$pass_dir/smaps.txt" 2>/dev/null || true
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true

    # 2. The peers: xbindkeys + xdotool chains, then the plain chain.
    echo "== xbindkeys + xdotool: $peer_presses presses"
    mark xbindkeys_start
    drive "$peer_presses" "$pass_dir/driver-xbindkeys.txt"
    mark xbindkeys_end
    sleep 1
    kill "$peer_pid"
    wait "$peer_pid" 2>/dev/null || true

    echo "== plain xdotool chain: $chain_runs runs"
    mark xdotool_start
    for _ in $(seq "$chain_runs"); do
        "${stamped[@]}" $xd_press sleep 0.1 keyup --delay 0 x keyup --delay 0 shift
        sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", 0.08 + r / 32768 * 0.17 }')"
    done
    mark xdotool_end
    sleep 0.5

    kill "$recorder_pid"
    wait "$recorder_pid" 2>/dev/null || true
    cat "$pass_dir/recorder.log"

    # 4. hoopwright.exe under Wine, recorded by the low-level hook helper.
    if [ "$wine_presses" -gt 0 ] && command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        echo "== hoopwright.exe under Wine: $wine_presses presses"
        "$root/bench/wine_timing.sh" "$pass_dir/wine.keys" "$wine_presses" "$seed" "$hold" "$idle" "http://127.0.0.1:$port" \
            || echo "  (Wine timing run skipped)"
    else
        echo "== hoopwright.exe under Wine: skipped (no wine or mingw-w64, or BENCH_WINE_PRESSES=0)"
    fi

    kill -TERM "$probe_pid"
    wait "$probe_pid" 2>/dev/null || true
    cat "$pass_dir/hiccups.log"
    machine_counters pass_end >>"$pass_dir/meta.txt"
    stop_cpu_load
    echo "load_end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$pass_dir/meta.txt"
    echo "machine: $(uptime)"
}

for load in $loads; do one_pass "$load"; done

mkdir -p "$out/runs"
for load in $loads; do
    $py "$root/bench/analyze.py" "$work/$load" "$out" "$stamp" "$load" "$xd_press" "$xd_release"
done
# shellcheck disable=SC2086
$py "$root/bench/analyze.py" --combine "$out" "$stamp" $loads

echo
echo "======== at rest"
BENCH_OUT=$out BENCH_BUILD_DIR=$build "$root/bench/rest.sh"


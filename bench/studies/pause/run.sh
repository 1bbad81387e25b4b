#!/usr/bin/env bash
# The precise pause, from measurements: bench_pause (Linux) and the same
# program built for Windows under Wine, each on a quiet machine and beside a
# two-core CPU load (stress-ng, at the same priority).
#
#   bench/studies/pause/run.sh [COUNT=100] [margins|policies|all]
#
# margins (pause.md beside this script): the plain sleep against sleep + spin with
# several margins, natively and under Wine — the margin of the pause.
# policies (pause-policies.md, Linux): the ways a thread can
# ask to wait on time (its nice value as the load's or 10 below it, a short
# scheduler slice, SCHED_FIFO, SCHED_DEADLINE), each with the plain sleep and
# with sleep + spin, counting the pauses more than 1 ms and 10 ms late; the
# hiccup probe (bench/hiccup_probe.cpp) runs beside them, so each late pause
# is told apart from a stall of the machine itself.
#
# Needs the Release build of bench/run.sh (build/bench) or builds it, and
# mingw-w64 + wine for the Windows rows (skipped without them).
set -euo pipefail
# Its own session at nice -10 (session and processes alike; root only), as
# bench/run.sh does: shielded from other sessions' work, level with its load.
if [ -z "${BENCH_OWN_SESSION:-}" ] && command -v setsid >/dev/null; then
    BENCH_OWN_SESSION=1 exec setsid --wait "$0" "$@"
fi
renice -n -10 -p $$ >/dev/null 2>&1 && echo -10 >"/proc/$$/autogroup" 2>/dev/null || true
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
count=${1:-100}
what=${2:-all}
build=${BENCH_BUILD_DIR:-$root/build/bench}
out=${BENCH_OUT:-$here}
py=/usr/bin/python3  # the system interpreter, which has numpy
command -v stress-ng >/dev/null || { echo "pause_bench: stress-ng is missing (scripts/install-deps.sh bench)"; exit 2; }
case $what in margins | policies | all) ;; *) echo "pause_bench: margins, policies or all, not $what"; exit 2 ;; esac

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOOPWRIGHT_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j2 bench_pause bench_hiccup_probe >"$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }

exe=""
if [ "$what" != policies ] && command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    exe="$build/bench_pause.exe"
    x86_64-w64-mingw32-g++-posix -O2 -static -o "$exe" "$here/pause_bench.cpp"
    . "$root/scripts/wine-env.sh"
    export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-wineprefix}
    hw_wine_env
    hw_wine_prefix_ensure
fi

work=$(mktemp -d /tmp/hoopwright-pause.XXXXXX)
. "$root/bench/lib.sh"  # start_cpu_load, stop_cpu_load
table() {  # table TITLE COMMAND...
    echo
    echo "$1 ($(cut -d' ' -f1-3 /proc/loadavg) load average at start):"
    echo
    echo "| method | late p50 / p99 / max µs | CPU µs per pause |"
    echo "|---|---|---|"
    shift
    "$@"
}
policies() {  # policies TITLE NAME: the ways to wait, with the probe beside them
    local probe_pid
    echo
    echo "$1 ($(cut -d' ' -f1-3 /proc/loadavg) load average at start):"
    echo
    "$build/bench/bench_hiccup_probe" "$work/$2.probe" >"$work/$2.probe.log" 2>&1 &
    probe_pid=$!
    sleep 0.2
    "$build/bench/bench_pause" --policies "$count" "$work/$2.pauses"
    kill -TERM "$probe_pid"
    wait "$probe_pid" 2>/dev/null || true
    $py "$here/pause_table.py" "$work/$2.pauses" "$work/$2.probe"
}
header() {
    echo "Pause bench $(date -u +%Y%m%d-%H%M%S) UTC, $(nproc) cores, $count pauses of 50 ms per method, methods in turn;"
    echo "its own session at nice $(cut -d' ' -f3 "/proc/$$/autogroup" 2>/dev/null || echo 0), the load at the same value."
}
# The reading of the figures under pause.md's own heading is written by hand:
# kept through a new run, to be checked against its tables.
notes=$(sed -n '/^## What the program takes from these runs/,$p' "$out/pause.md" 2>/dev/null || true)
if [ "$what" != policies ]; then
    {
        trap stop_cpu_load EXIT  # this block runs in its own process (the pipe)
        header
        table "Linux, quiet" "$build/bench/bench_pause" "$count"
        [ -n "$exe" ] && table "Windows build under Wine, quiet" wine "$exe" "$count"
        start_cpu_load /dev/null
        table "Linux, beside stress-ng --cpu 2" "$build/bench/bench_pause" "$count"
        [ -n "$exe" ] && table "Windows build under Wine, beside stress-ng --cpu 2" wine "$exe" "$count"
        stop_cpu_load
        [ -n "$exe" ] && wineserver -k 2>/dev/null || true
        [ -z "$notes" ] || printf '\n%s\n' "$notes"
    } | tee "$out/pause.md"
fi
if [ "$what" != margins ]; then
    {
        trap stop_cpu_load EXIT
        header
        echo "Each way to wait: the thread's scheduling set (sched_setattr) before each of its pauses, then the plain"
        echo "absolute sleep to the deadline, or the sleep to 1 ms before it and a spin (the program's pause). The"
        echo "hiccup probe ran beside them: one SCHED_FIFO 1 thread per CPU doing the program's kind of wait every"
        echo "10 ms; a late pause overlapping a stall it saw the machine cause is the machine's (bench/hiccups.py)."
        policies "Linux, quiet" quiet
        start_cpu_load /dev/null
        policies "Linux, beside stress-ng --cpu 2" cpu2
        stop_cpu_load
    } | tee "$out/pause-policies.md"
fi
rm -rf "$work"

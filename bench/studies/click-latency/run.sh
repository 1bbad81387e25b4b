#!/usr/bin/env bash
# Click-to-frame latency of the panel after a quiet second, before and after
# the frame loop's idle wait learnt to wake on input. Before it (commit
# 82e59c5) the GUI thread slept up to 100 ms between frames once the panel had
# had no input for a second, without looking at its events; now the wait
# returns as soon as input arrives.
#
#   bench/studies/click-latency/run.sh
#
# Builds the older program once from a temporary git worktree (the binary is
# kept in $BENCH_BUILD_DIR/click-before/, the worktree removed), builds the
# current one and the probe in $BENCH_BUILD_DIR, then runs each program on its
# own Xvfb with its own configuration folder and the information server
# address on a closed port. bench_click_probe clicks empty panel (no state
# changes; the script checks the configuration file) and times the next
# frame. Writes $BENCH_OUT/click-latency.md (beside this script); raw times stay in
# $BENCH_BUILD_DIR/click-last-run.
#
# Settings (environment): BENCH_CLICK_BEFORE (82e59c5), BENCH_CLICKS (100),
# BENCH_BUSY_CLICKS (40), BENCH_SEED (random), BENCH_NICE (-10: the nice
# value of the runs, not of the builds; 0 to leave it), BENCH_BUILD_DIR
# (build/bench), BENCH_OUT (this script's folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
out=${BENCH_OUT:-$here}
before_rev=$(git -C "$root" rev-parse --verify "${BENCH_CLICK_BEFORE:-82e59c5}^{commit}")
clicks=${BENCH_CLICKS:-100}
busy_clicks=${BENCH_BUSY_CLICKS:-40}
seed=${BENCH_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
priority=${BENCH_NICE:--10}

"$root/scripts/install-deps.sh" native
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "click bench: $tool is missing (scripts/install-deps.sh native)"; exit 2; }
done

# Builds run at normal priority even when the caller raised its own, so
# they do not push other work on a shared machine aside.
normal_priority() { local n; n=$(nice); nice -n $((n < 0 ? -n : 0)) "$@"; }

work=$(mktemp -d /tmp/hoopwright-click.XXXXXX)
tree=""
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ -n "$tree" ]; then git -C "$root" worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"; fi
    git -C "$root" worktree prune
    rm -rf "$build/click-last-run" && mv "$work" "$build/click-last-run" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building the current program and the probe (Release) in $build"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    normal_priority cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOOPWRIGHT_BUILD_TESTS=OFF \
        >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
fi
normal_priority ninja -C "$build" -j2 hoopwright bench_click_probe >"$build.click-build.log" 2>&1 \
    || { tail -40 "$build.click-build.log"; exit 1; }

before_bin=$build/click-before/hoopwright-$before_rev
if [ ! -x "$before_bin" ]; then
    echo "== building the program of ${before_rev:0:7} (once; kept as $before_bin)"
    tree=$work/before-src
    git -C "$root" worktree add --detach "$tree" "$before_rev" >"$work/before-worktree.log" 2>&1 \
        || { cat "$work/before-worktree.log"; exit 1; }
    deps=$(cd "$root/.deps" && pwd -P)
    normal_priority cmake -S "$tree" -B "$work/before-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHOOPWRIGHT_BUILD_TESTS=OFF -DHOOPWRIGHT_DEPS_DIR="$deps" >"$work/before-configure.log" 2>&1 \
        || { cat "$work/before-configure.log"; exit 1; }
    normal_priority ninja -C "$work/before-build" -j2 hoopwright >"$work/before-build.log" 2>&1 \
        || { tail -40 "$work/before-build.log"; exit 1; }
    mkdir -p "$build/click-before"
    cp "$work/before-build/src/app/hoopwright" "$before_bin.tmp" && mv "$before_bin.tmp" "$before_bin"
    git -C "$root" worktree remove --force "$tree"
    tree=""
    rm -rf "$work/before-build"
fi
after_rev=$(git -C "$root" rev-parse HEAD)
after_label="${after_rev:0:7}, src/ of $(git -C "$root" log -1 --format=%h -- src)"
[ -z "$(git -C "$root" status --porcelain -- src)" ] || after_label="$after_label + uncommitted changes in src/"

if [ "$priority" != 0 ]; then
    renice -n "$priority" -p $$ >/dev/null 2>&1 || { echo "click bench: cannot set nice $priority; running at 0"; priority=0; }
fi
probe=("$build/bench/bench_click_probe")
probe_policy="the probe at normal scheduling"
chrt -f 10 true 2>/dev/null && probe=(chrt -f 10 "${probe[@]}") && probe_policy="the probe at SCHED_FIFO 10"

. "$root/bench/lib.sh"  # wait_for
config_digest() {  # the panel's saved state, to show the clicks changed nothing
    cat "$1/TALMERIX/"*.json 2>/dev/null | sha256sum | cut -c1-16
}
# A port nothing listens on: bound once for a free number, then closed.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

measure() {  # measure NAME BINARY: one program on its own display
    local name=$1 binary=$2 dir=$work/$1 display window digest_start digest_end xvfb_pid xvfb_display
    mkdir -p "$dir/config"
    XVFB_LOG=$dir/xvfb.log xvfb_start || { echo "click bench: Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
    pids+=("$xvfb_pid")
    display=$xvfb_display
    DISPLAY=$display XDG_CONFIG_HOME="$dir/config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
        "$binary" >"$dir/hoopwright.log" 2>&1 &
    local app_pid=$!
    pids+=("$app_pid")
    # The program waits 2 s and taps Enter before its window appears.
    wait_for 30 env DISPLAY="$display" xdotool search --onlyvisible --name '^Hoopwright - ' \
        || { echo "click bench: no window from $name"; cat "$dir/hoopwright.log"; exit 1; }
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Hoopwright - ' | head -n1)
    digest_start=$(config_digest "$dir/config")
    echo "== $name: $clicks quiet clicks, $busy_clicks busy ones (load $(cut -d' ' -f1-3 /proc/loadavg))"
    echo "load_start $(cut -d' ' -f1-3 /proc/loadavg)" >"$dir/meta"
    DISPLAY=$display "${probe[@]}" --window "$window" --clicks "$clicks" --busy-clicks "$busy_clicks" \
        --seed "$seed" --raw "$dir/raw.txt" | tee "$dir/probe.txt" || true  # clicks without a frame are counted
    grep -q '^busy:' "$dir/probe.txt" || { echo "click bench: the probe failed ($name)"; exit 1; }
    echo "load_end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$dir/meta"
    digest_end=$(config_digest "$dir/config")
    [ "$digest_start" = "$digest_end" ] || { echo "click bench: the clicks changed the panel's state ($name)"; exit 1; }
    kill "$app_pid" "$xvfb_pid"
    wait "$app_pid" "$xvfb_pid" 2>/dev/null || true
    pids=()
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
measure before "$before_bin"
measure after "$build/src/app/hoopwright"

field() {  # field NAME MODE KEY: a value from the probe's summary line
    sed -n "s/^$2:.* $3=\([^ ]*\).*/\1/p" "$work/$1/probe.txt"
}
row() {  # row NAME LABEL MODE
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$2" "$3" "$(field "$1" "$3" n)" "$(field "$1" "$3" missed)" \
        "$(field "$1" "$3" p50)" "$(field "$1" "$3" p99)" "$(field "$1" "$3" max)"
}
load() { sed -n "s/^$2 //p" "$work/$1/meta"; }
mkdir -p "$out"
{
    echo "# Click-to-frame latency of the panel"
    echo
    echo "An XTest click on empty panel (no state change) → the first DAMAGE event of the window after it,"
    echo "i.e. the next buffer swap; the Linux build (Release) on its own Xvfb, CLOCK_MONOTONIC in the probe"
    echo "(bench/studies/click-latency/click_probe.cpp, run by its run.sh). *quiet*: each click after at least 1.5 s"
    echo "without any input on the display (random pauses of 1.5–2.5 s); *busy*: clicks 50 ms apart."
    echo "Times in ms; percentiles interpolated between ranks (below a few hundred clicks the p99 is set by"
    echo "the slowest one or two); *missed*: no frame within 1 s. A click that lands while a frame is being"
    echo "drawn is timed to that frame's swap, which does not show it yet (for the older program a few ms"
    echo "then stand in for up to 100)."
    echo
    echo "| program | state | N | missed | p50 | p99 | max |"
    echo "|---|---|---|---|---|---|---|"
    row before "before (${before_rev:0:7}: sleeps up to 100 ms once quiet)" quiet
    row after "after ($after_label: the wait wakes on input)" quiet
    row before "before (${before_rev:0:7})" busy
    row after "after ($after_label)" busy
    echo
    echo "Run $started, seed $seed. Machine: $(nproc) cores, shared; load average (1/5/15 min)"
    echo "$(load before load_start) at the start, $(load after load_end) at the end. Everything the runs"
    echo "started at nice $priority, $probe_policy. The saved configuration was the same before and"
    echo "after the clicks in both runs."
} >"$out/click-latency.md"
cat "$out/click-latency.md"

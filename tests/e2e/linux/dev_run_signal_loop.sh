#!/usr/bin/env bash
# Not a stage: a stress run of how `./dev run` ends on signals, for races
# the single pass of run_command_check.sh meets only now and then. Starts
# `./dev run` (no display) N times and signals its process group, then
# checks that it ended within 30 s with the expected status and left no
# process, and that its output has no line from bash itself.
#
# usage: dev_run_signal_loop.sh VARIANT N [OUT_DIR]   (from the checkout; build/run built)
#   pair      two SIGHUPs at once once the window is up (a closed terminal)
#   triple    three SIGHUPs at once once the window is up
#   spread    two SIGHUPs 0-0.2 s apart, 0-0.9 s after the window is up
#   hupterm   SIGHUP then SIGTERM at once once the window is up
#   display   two SIGHUPs once the virtual display is announced
#   starting  two SIGHUPs once "starting hoopwright" is printed
#   early     two SIGHUPs 0-3.9 s after the start (any step of it)
# DEV=path/to/dev runs another copy of the script (it must sit in a checkout
# root). A run still going after 30 s gets its stack printed when gdb is there.
# The tool catches the signals from its first line; one that lands before it
# has started at all ends it by the default action ("hoopwright ended with
# exit code 143"): not counted as a failure.
# In the early variant, a run signalled before it sets its traps ends at once
# and this script's shell reports it ("Hangup"): expected too.
set -u
variant=${1:?usage: dev_run_signal_loop.sh VARIANT N [OUT_DIR]} n=${2:?N}
root=$(cd "$(dirname "$0")/../../.." && pwd)
dev=${DEV:-$root/dev}
. "$root/scripts/lib.sh"  # wait_for
work=$(mktemp -d)
out=${3:-$work}
mkdir -p "$out"
trap 'rm -rf "$work"' EXIT
printf '[{"id": 3, "name": "Hoopwright", "version": "loop", "announcement": "loop"}]\n' >"$work/records.json"
port=$((20000 + RANDOM % 20000))

marked() {  # marked MARK: "pid comm" of the processes of one run (they inherit the mark)
    local dir
    for dir in /proc/[0-9]*; do
        grep -qsxz "SIGNAL_LOOP_RUN=$1" "$dir/environ" && echo "${dir#/proc/} $(cat "$dir/comm" 2>/dev/null)"
    done
}

bad=0
for i in $(seq "$n"); do
    mark=$$-$i log=$out/$variant-$i.log
    SIGNAL_LOOP_RUN=$mark HOOPWRIGHT_SKIP_INSTALL=1 HOOPWRIGHT_PORT=$port \
        HOOPWRIGHT_RECORDS=$work/records.json XDG_CONFIG_HOME="$work/config-$i" \
        setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!\n"' \
        env -u DISPLAY "$dev" run >"$log" 2>&1 &
    pid=$!
    signals=(HUP HUP) expect=" 129 " gap=""
    case $variant in
        pair|triple|spread|hupterm)
            wait_for 300 grep -qs 'virtual X server at DISPLAY=' "$log"
            display=$(sed -n 's/.*virtual X server at DISPLAY=\(:[0-9]*\).*/\1/p' "$log")
            DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Hoopwright - ' >/dev/null 2>&1 ;;
        display) wait_for 300 grep -qs 'virtual X server at DISPLAY=' "$log" ;;
        starting) wait_for 300 grep -qs 'starting hoopwright' "$log" ;;
        early) sleep "$((RANDOM % 4)).$((RANDOM % 10))" ;;
        *) echo "unknown variant $variant"; exit 2 ;;
    esac
    case $variant in
        triple) signals=(HUP HUP HUP) ;;
        spread) sleep "0.$((RANDOM % 10))"; gap=0.$((RANDOM % 3)) ;;
        hupterm) signals=(HUP TERM) expect=" 129 143 " ;;
    esac
    for s in "${signals[@]}"; do
        kill -"$s" -- "-$pid" 2>/dev/null
        [ -z "$gap" ] || sleep "$gap"
    done
    problems=""
    if ! wait_for 30 sh -c "! kill -0 $pid 2>/dev/null"; then
        problems+="still running 30 s later; "
        if command -v gdb >/dev/null; then
            echo "--- $variant $i: ./dev run still running"
            gdb -p "$pid" -batch -ex bt 2>/dev/null | grep '^#'
        fi >>"$out/still-running.txt"
        kill -KILL -- "-$pid"
    fi
    status=0
    { wait "$pid"; } 2>/dev/null || status=$?
    [[ $expect == *" $status "* ]] || problems+="exit status $status; "
    sleep 0.3  # the last of them to go
    left=$(marked "$mark")
    if [ -n "$left" ]; then
        problems+="left: $(echo $left); "
        while read -r p _; do kill -KILL "$p" 2>/dev/null; done <<<"$left"
    fi
    shell_lines=$(grep -E 'unbound variable|line [0-9]+:|command not found|syntax error|Terminated|Killed|Hangup|No such file|still closing|by force' "$log")
    [ -z "$shell_lines" ] || problems+="output: $shell_lines; "
    if [ "$variant" != display ] && [ "$variant" != starting ] && [ "$variant" != early ]; then
        ended=$(grep 'hoopwright ended with exit code' "$log")
        [ -z "$ended" ] || problems+="output: $ended; "
    fi
    if [ -n "$problems" ]; then
        bad=$((bad + 1))
        echo "$variant $i: FAIL: $problems(log: $log)"
    fi
done
echo "$variant: $((n - bad))/$n passed"
[ "$bad" -eq 0 ]

#!/usr/bin/env bash
# What ./dev run does once the build is there: starts the information server
# and, when there is no display, a virtual X server, runs the tool until it
# ends or a signal comes, then stops all three (scripts/run-tool.sh, from
# the checkout's root; ./dev run installs and builds first).
# Reads HOOPWRIGHT_PORT (8080) and HOOPWRIGHT_RECORDS (server/records.json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# What ./dev run started, for its exit trap: globals, since the trap runs
# after cmd_run has returned.
run_tool_pid="" run_server_pid="" run_xvfb_pid="" run_dir="" run_signal=""

# How ./dev run takes Ctrl-C, SIGTERM and a hang-up: the trap only notes
# the first (run_signalled); cmd_run looks between its steps and exits, and
# the exit trap (run_cleanup) stops what it started, ignoring further
# signals. No trap stops anything itself, so none can run between a start
# and the line that records the new pid, nor cut a stop short.
#
# And bash's wait is asked only about children that have ended, with
# signals ignored: a trapped signal that cuts a wait short can drop a child
# bash has just collected (one the same hang-up killed), and a later wait
# for that child lasts as long as any other child (Xvfb: forever); one that
# comes just after a wait makes the next wait return 128+N at once.
run_signalled() {  # run_signalled <exit code>: the trap of INT, TERM and HUP
    [ -n "$run_signal" ] || run_signal=$1
}
exit_if_signalled() { [ -z "$run_signal" ] || exit "$run_signal"; }
ignore_signals() {  # from here on INT, TERM and HUP change nothing
    # One caught while the traps change has bash warn about it at the next
    # command: that command (:) is still inside the redirection.
    { trap '' INT TERM HUP; :; } 2>/dev/null
}

still_running() {  # still_running <pid>: a child of this script that has not ended (a zombie has)
    local state ppid
    read -r _ _ state ppid _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ] && [ "$ppid" = $$ ]
}

pause() {  # pause <seconds>: a signal to the group ends it early, and bash's line about that is dropped
    { sleep "$1" || true; } 2>/dev/null
}

ended_within() {  # ended_within <tenths> <pid>: until it has ended; status 1 if it still runs then
    local n=0
    while still_running "$2"; do
        [ "$n" -lt "$1" ] || return 1
        pause 0.1
        n=$((n + 1))
    done
}

stop_child() {  # stop_child <pid> <name>: SIGTERM; SIGKILL if it still runs 5 s later
    [ -n "$1" ] && still_running "$1" || return 0
    kill -TERM "$1" 2>/dev/null || true
    ended_within 50 "$1" && return 0
    echo "./dev run: $2 still runs 5 s after SIGTERM; ended by force." >&2
    kill -KILL "$1" 2>/dev/null || true
    ended_within 20 "$1" || true
}

stop_tool() {  # first, while its display is there: one SIGTERM closes its window and lets go of held keys
    local pid=$run_tool_pid
    [ -n "$pid" ] && still_running "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    ended_within 50 "$pid" && return 0
    # A second SIGTERM has it let go of its keys and end at once.
    echo "./dev run: hoopwright is still closing after 5 s; asking once more (it lets go of its keys and ends)." >&2
    kill -TERM "$pid" 2>/dev/null || true
    ended_within 50 "$pid" && return 0
    echo "./dev run: hoopwright still runs 5 s after the second request; ended by force (a key it held may still be down)." >&2
    kill -KILL "$pid" 2>/dev/null || true
    ended_within 20 "$pid" || true
}

run_cleanup() {  # every exit of ./dev run: the tool (if still up), its server, the virtual display
    ignore_signals  # shutting down
    set +e          # and no failing step cuts it short
    stop_tool
    stop_child "$run_server_pid" "the information server"
    stop_child "$run_xvfb_pid" "the virtual X server"
    # All ended: collecting them cannot block.
    if [ -n "$run_tool_pid" ] && ! still_running "$run_tool_pid"; then
        local status=0
        wait "$run_tool_pid" 2>/dev/null || status=$?
        [ "$status" -eq 0 ] || echo "./dev run: hoopwright ended with exit code $status." >&2
    fi
    local pid
    for pid in "$run_server_pid" "$run_xvfb_pid"; do
        [ -z "$pid" ] || still_running "$pid" || wait "$pid" 2>/dev/null
    done
    run_tool_pid="" run_server_pid="" run_xvfb_pid=""
    [ -z "$run_dir" ] || rm -rf "$run_dir"
    run_dir=""
}

wait_for_file() {  # wait_for_file <file> <pid> <seconds>: until the file has a line, or the process ended, or a signal came
    local deadline=$((SECONDS + $3))
    until [ -s "$1" ]; do
        [ -z "$run_signal" ] && still_running "$2" && [ $SECONDS -lt $deadline ] || return 1
        pause 0.05
    done
}

run_tool() {
    local port=${HOOPWRIGHT_PORT:-8080}
    local records=${HOOPWRIGHT_RECORDS:-server/records.json}
    trap run_cleanup EXIT
    trap 'run_signalled 130' INT
    trap 'run_signalled 143' TERM
    trap 'run_signalled 129' HUP
    run_dir=$(mktemp -d)
    exit_if_signalled

    # Its access log goes to this terminal; stdout says when it listens.
    build/run/server/hoopwright-info-server --listen 127.0.0.1 --port "$port" --records "$records" \
        >"$run_dir/server.out" &
    run_server_pid=$!
    if ! wait_for_file "$run_dir/server.out" "$run_server_pid" 10; then
        exit_if_signalled
        echo "./dev run: the information server did not start on 127.0.0.1:$port (its message is above)." >&2
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "  Another program is listening on port $port: stop it, or pick another port: HOOPWRIGHT_PORT=8081 ./dev run" >&2
        fi
        exit 1
    fi
    exit_if_signalled

    if [ -z "${DISPLAY:-}" ]; then
        # Its own session, like the tool's: Ctrl-C goes to this script, which
        # closes the tool before the display goes away.
        . "$root/scripts/lib.sh"  # xvfb_start
        local started=0
        xvfb_pid=""
        XVFB_LOG=$run_dir/xvfb.log XVFB_WRAPPER=setsid xvfb_start 2>/dev/null || started=$?
        run_xvfb_pid=$xvfb_pid
        exit_if_signalled
        if [ "$started" -ne 0 ]; then
            echo "./dev run: the virtual X server did not start:" >&2
            cat "$run_dir/xvfb.log" >&2
            exit 1
        fi
        export DISPLAY=$xvfb_display
        echo "No display: running on a virtual X server at DISPLAY=$DISPLAY (Ctrl-C to stop)."
    fi

    export HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$port"
    echo "Information server on $HOOPWRIGHT_INFO_SERVER; starting hoopwright (it waits 2 s, then taps Enter into the focused window)."
    # Its own session: Ctrl-C reaches this script alone, which asks the tool
    # to close once (run_cleanup). Were the tool in the terminal's group
    # too, it would get the terminal's signal and the forwarded one.
    setsid build/run/src/app/hoopwright &
    run_tool_pid=$!
    # Until it ends or a signal comes (see run_signalled for why not wait),
    # looking 5 times a second. The pause is a read nobody answers, from a
    # pipe opened only now (no child holds it): no process a second.
    mkfifo "$run_dir/tick"
    local tick
    exec {tick}<>"$run_dir/tick"  # read-write: opening waits for no writer
    while still_running "$run_tool_pid"; do
        exit_if_signalled
        read -r -t 0.2 -u "$tick" _ || true
    done
    ignore_signals  # it ended: shutting down
    exit_if_signalled
    local status=0
    wait "$run_tool_pid" || status=$?
    run_tool_pid=""
    [ "$status" -eq 0 ] || echo "./dev run: hoopwright ended with exit code $status." >&2
    return "$status"
}

run_tool

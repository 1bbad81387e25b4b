#!/usr/bin/env bash
# `./dev run` from start to stop, as a user runs it: without a display, four
# times in a row (ended by Ctrl-C, by closing the window, by a terminal's
# double hang-up, by one while the tool is still starting), then once with
# its port taken. Each run gets its own
# records file, so the window title tells which server answered. After each run: nothing it started is left,
# no shell error in its output, the exit status says how it ended.
#
# Also: the tool failing at start-up takes the server down with it.
#
# usage: run_command_check.sh ROOT X11_PROBE [OUT_DIR]
# ROOT is the checkout whose ./dev runs (it builds ROOT/build/run; the
# test stage has installed the packages, so the install step is skipped).
set -u
root=$1 probe=$2
out=${3:-$(mktemp -d)}
. "$root/scripts/lib.sh"  # wait_for, check/pass/fail
mkdir -p "$out"
work=$(mktemp -d)
run_pid=""

cleanup() {
    [ -z "$run_pid" ] || kill -TERM "$run_pid" 2>/dev/null
    [ -z "${blocker:-}" ] || kill -TERM "$blocker" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT


# A port nothing listens on, away from the default 8080 (other runs may be
# using this machine too).
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=""
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    port_in_use "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || { echo "FAIL: no free port found"; exit 1; }

for n in 1 2; do
    printf '[{"id": 3, "name": "Hoopwright", "version": "run-%s", "announcement": "run %s"}]\n' "$n" "$n" \
        >"$work/records-$n.json"
done

children_of() {  # children_of PID: "pid comm" of its child processes
    local stat dir ppid
    for dir in /proc/[0-9]*; do
        stat=$(cat "$dir/stat" 2>/dev/null) || continue
        read -r _ ppid _ <<<"${stat##*) }"
        [ "$ppid" = "$1" ] && echo "${dir#/proc/} $(cat "$dir/comm" 2>/dev/null)"
    done
}

marked() {  # marked NAME: "pid comm" of every process of that run (they inherit RUN_CHECK_CASE)
    local dir
    for dir in /proc/[0-9]*; do
        grep -qsxz "RUN_CHECK_CASE=$1" "$dir/environ" && echo "${dir#/proc/} $(cat "$dir/comm" 2>/dev/null)"
    done
}

# start_run NAME RECORDS: ./dev run in its own session and process group, as
# a shell in a terminal starts a command. A script's background commands
# ignore SIGINT; the command gets the default back, as in a terminal.
start_run() {
    RUN_CHECK_CASE=$1 HOOPWRIGHT_SKIP_INSTALL=1 HOOPWRIGHT_PORT=$port HOOPWRIGHT_RECORDS=$2 XDG_CONFIG_HOME="$work/config" \
        setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!\n"' \
        env -u DISPLAY "$root/dev" run >"$out/$1.log" 2>&1 &
    run_pid=$!
}

# up NAME: waits for the run's window; sets display, window and started
# (the processes ./dev run started).
up() {
    display="" window="" started=""
    if ! wait_for 300 grep -qs 'virtual X server at DISPLAY=' "$out/$1.log"; then
        fail "$1: no virtual display announced"; cat "$out/$1.log"; return 1
    fi
    display=$(sed -n 's/.*virtual X server at DISPLAY=\(:[0-9]*\).*/\1/p' "$out/$1.log")
    window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Hoopwright - ' 2>/dev/null | head -n1)
    [ -n "$window" ] || { fail "$1: no window on $display"; cat "$out/$1.log"; return 1; }
    started=$(children_of "$run_pid")
    check "$1: ./dev run started the server, Xvfb and the tool" "Xvfb hoopwright hoopwright-info" \
        "$(echo "$started" | awk '{print $2}' | LC_ALL=C sort | paste -sd' ')"
}

# ended NAME EXPECTED_STATUS: waits for ./dev run to end and checks what it left.
ended() {
    local status=0 pid comm left=""
    if ! wait_for 30 sh -c "! kill -0 $run_pid 2>/dev/null"; then
        fail "$1: ./dev run still running 30 s later"; kill -KILL -- "-$run_pid"
    fi
    wait "$run_pid" || status=$?
    run_pid=""
    check "$1: exit status" "$2" "$status"
    while read -r pid comm; do
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && left+="$comm ($pid) "
    done <<<"$started"
    # Also what was not its child yet when started was taken.
    while read -r pid comm; do
        [ -n "$pid" ] && [[ " $left" != *" $comm ($pid) "* ]] && left+="$comm ($pid) "
    done <<<"$(marked "$1")"
    check "$1: no process left" "" "$left"
    [ -z "$left" ] || marked "$1" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null; done
    check "$1: display $display gone" "no" "$(display_left "$display" "$(echo "$started" | awk '$2 == "Xvfb" { print $1 }')")"
    check "$1: port $port free" "no" "$(port_in_use "$port" && echo yes || echo no)"
    no_shell_errors "$1"
}

# display_left DISPLAY XVFB_PID: "yes" while the display is still the run's
# own X server's: its socket is there and no other server listens on it (none
# does: one left behind; or the run's own still does). Other runs on this
# machine may take the number as soon as it is free, so the socket alone does
# not say whose it is.
display_left() {
    local socket="/tmp/.X11-unix/X${1#:}" listener
    [ -e "$socket" ] || { echo no; return; }
    listener=$(ss -xlpn 2>/dev/null | awk -v s="$socket" '$5 == s' | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n1)
    if [ -n "$listener" ] && [ "$listener" != "$2" ]; then echo no; else echo yes; fi
}

no_shell_errors() {  # no_shell_errors NAME: bash's own complaints in the run's output
    local errors
    errors=$(grep -E 'unbound variable|line [0-9]+:|command not found|syntax error|Terminated|Killed|Hangup|No such file' "$out/$1.log")
    check "$1: no shell error in the output" "" "$errors"
}

# --- first run, ended by Ctrl-C (SIGINT to the command's process group)
start_run ctrl-c "$work/records-1.json"
if up ctrl-c; then
    check "ctrl-c: title from its server" "Hoopwright - run-1" "$(DISPLAY=$display xdotool getwindowname "$window")"
    kill -INT -- "-$run_pid"
fi
ended ctrl-c 130
check "ctrl-c: the tool ended normally" "" "$(grep 'hoopwright ended with exit code' "$out/ctrl-c.log")"

# --- second run at once, ended by closing the window
start_run closed "$work/records-2.json"
if up closed; then
    check "closed: title from its own server" "Hoopwright - run-2" "$(DISPLAY=$display xdotool getwindowname "$window")"
    DISPLAY=$display "$probe" close "$window"
fi
ended closed 0
check "closed: one request, answered by its own server" 1 \
    "$(grep -c '"GET /api/software/3" 200 ' "$out/closed.log")"

# --- a terminal closed: its hang-up comes twice. ./dev run asks the tool to
# close once and ignores the rest; the tool ends normally
start_run hangup "$work/records-1.json"
if up hangup; then
    kill -HUP -- "-$run_pid"
    kill -HUP -- "-$run_pid"
fi
ended hangup 129
check "hangup: the tool ended normally" "" "$(grep 'hoopwright ended with exit code' "$out/hangup.log")"

# --- the same while everything is still starting (the tool's window not up
# yet): ./dev run still ends, with nothing left. (The tool catches the
# signals from its first line and ends with nothing pressed; one that lands
# before that ends it by the default action.)
start_run hangup-starting "$work/records-2.json"
if wait_for 300 grep -qs 'starting hoopwright' "$out/hangup-starting.log"; then
    display=$(sed -n 's/.*virtual X server at DISPLAY=\(:[0-9]*\).*/\1/p' "$out/hangup-starting.log")
    started=$(children_of "$run_pid")
    kill -HUP -- "-$run_pid"
    kill -HUP -- "-$run_pid"
else
    fail "hangup-starting: ./dev run did not start the tool"; cat "$out/hangup-starting.log"
fi
ended hangup-starting 129

# --- the tool fails (its display cannot be opened): the server goes too
status=0
HOOPWRIGHT_SKIP_INSTALL=1 HOOPWRIGHT_PORT=$port HOOPWRIGHT_RECORDS="$work/records-1.json" \
    XDG_CONFIG_HOME="$work/config" DISPLAY=:4095 timeout 300 "$root/dev" run >"$out/tool-fails.log" 2>&1 || status=$?
check "tool-fails: exit status" 1 "$status"
check "tool-fails: says so" "./dev run: hoopwright ended with exit code 1." "$(grep 'dev run:' "$out/tool-fails.log")"
check "tool-fails: server stopped" "stopping on SIGTERM" "$(grep '^stopping' "$out/tool-fails.log")"
check "tool-fails: port $port free" "no" "$(port_in_use "$port" && echo yes || echo no)"
no_shell_errors tool-fails

# --- port taken: ./dev run says so and starts nothing
"$root/build/native/server/hoopwright-info-server" --port "$port" --records "$work/records-1.json" \
    >"$work/blocker.out" 2>&1 &
blocker=$!
wait_for 10 grep -q 'listening on' "$work/blocker.out" || fail "port-taken: the blocking server did not start"
status=0
HOOPWRIGHT_SKIP_INSTALL=1 HOOPWRIGHT_PORT=$port HOOPWRIGHT_RECORDS="$work/records-2.json" \
    XDG_CONFIG_HOME="$work/config" env -u DISPLAY timeout 300 "$root/dev" run >"$out/port-taken.log" 2>&1 || status=$?
check "port-taken: exit status" 1 "$status"
check "port-taken: the server's message and what to do" \
    "hoopwright-info-server: cannot listen on 127.0.0.1 port $port: the port is already in use (another server is listening there)|./dev run: the information server did not start on 127.0.0.1:$port (its message is above).|  Another program is listening on port $port: stop it, or pick another port: HOOPWRIGHT_PORT=8081 ./dev run" \
    "$(grep -E 'cannot listen|dev run:|Another program' "$out/port-taken.log" | paste -sd'|')"
check "port-taken: no display and no tool started" "" "$(grep -E 'virtual X server|starting hoopwright' "$out/port-taken.log")"
no_shell_errors port-taken
kill -TERM "$blocker"
wait "$blocker"
blocker=""

echo "./dev run logs in $out"
checks_summary "./dev run"

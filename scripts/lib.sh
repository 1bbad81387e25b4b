# Shell functions shared by ./dev, the end-to-end checks, the proof runs and
# the benches (source it; it sets no shell options).
#
#   xvfb_start [XVFB ARGS...]   a private virtual X server; sets xvfb_pid and
#                               xvfb_display (":N"), exports nothing
#   xvfb_stop [PID]             ends one (default: the last started) and waits
#   wait_for SECONDS COMMAND... runs the command every 0.1 s until it succeeds
#   pass / fail / check / check_that / checks_summary
#                               the "PASS: ..." / "FAIL: ..." lines of a check
#                               script; `failures` counts the FAILs

# xvfb_start [XVFB ARGS...]: Xvfb on a display number it picks itself (free
# of other runs on this machine), once it accepts clients. Screen 1280x1024x24
# unless the arguments give one; no TCP. The caller may set:
#   XVFB_LOG      where its output goes (default: nowhere)
#   XVFB_WRAPPER  a command it runs under, e.g. "setsid" (its own session,
#                 so a terminal's Ctrl-C does not reach it) or "chrt -f 10"
# Status 1, with a line on stderr, when it does not start within 20 s.
xvfb_start() {
    local fifo number=""
    local screen=(-screen 0 1280x1024x24) arg
    for arg in "$@"; do [ "$arg" = -screen ] && screen=(); done
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-display.XXXXXX") && mkfifo "$fifo" || return 1
    # shellcheck disable=SC2086  # the wrapper is words
    ${XVFB_WRAPPER:-} Xvfb -displayfd 9 "${screen[@]}" -nolisten tcp "$@" 9>"$fifo" >>"${XVFB_LOG:-/dev/null}" 2>&1 &
    xvfb_pid=$!
    # Xvfb writes the number once it listens; it closes the pipe unwritten
    # when it fails.
    read -r -t 20 number <"$fifo"
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "Xvfb did not start${XVFB_LOG:+ (its output: $XVFB_LOG)}" >&2
        kill "$xvfb_pid" 2>/dev/null
        return 1
    fi
    xvfb_display=:$number
}

xvfb_stop() {  # xvfb_stop [PID]
    local pid=${1:-${xvfb_pid:-}}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds (its output dropped)
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION EXPECTED ACTUAL (a command to run goes to check_that)
    if [ $# -ne 3 ]; then
        fail "$1 (check compares two values; given $(($# - 1)))"
        return
    fi
    if [ "$2" = "$3" ]; then
        pass "$1"
    else
        fail "$1"
        echo "  expected: $2"
        echo "  actual:   $3"
    fi
}
check_that() {  # check_that DESCRIPTION COMMAND...: passes when the command succeeds
    if "${@:2}"; then pass "$1"; else fail "$1"; fi
}
checks_summary() {  # checks_summary [WHAT]: the closing line; status 0 when none failed
    if [ "$failures" -eq 0 ]; then
        echo "all ${1:+$1 }checks passed"
    else
        echo "$failures ${1:+$1 }check(s) failed"
        return 1
    fi
}

# Shell helpers shared by the bench scripts and the studies (sourced, not
# run): those of all the project's scripts (xvfb_start, wait_for), and the
# two-core CPU load the passes run beside.
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

# What a bench script started: the processes it adds to `pids` and its
# scratch folder `work`, ended and removed on every exit by
# end_on_exit (its EXIT trap; INT and TERM exit 130 through it).
pids=()
end_started() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -z "${work:-}" ] || rm -rf "$work"
}
end_on_exit() {
    trap end_started EXIT
    trap 'exit 130' INT TERM
}

# The CPU load: two stress-ng workers at the caller's priority (started after
# any renice, so they inherit it) until stop_cpu_load; extra arguments go to
# stress-ng (--sched idle: workers that take only cores nobody else wants).
cpu_load_pid=""
start_cpu_load() {  # start_cpu_load LOG [stress-ng options...]: and wait SETTLE_SECONDS (2) for it to spin up
    local log=$1; shift
    stress-ng --cpu 2 "$@" --quiet >"$log" 2>&1 &
    cpu_load_pid=$!
    sleep "${SETTLE_SECONDS:-2}"
}
stop_cpu_load() {  # the workers first (by their parent's id), then the parent
    [ -n "$cpu_load_pid" ] || return 0
    pkill -TERM -P "$cpu_load_pid" 2>/dev/null || true
    kill "$cpu_load_pid" 2>/dev/null || true
    wait "$cpu_load_pid" 2>/dev/null || true
    cpu_load_pid=""
}

# Shell helpers shared by the bench scripts (sourced, not run).

wait_for() {  # wait_for SECONDS COMMAND...: retry until it succeeds
    local until=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $until ] && return 1
        sleep 0.1
    done
}

#!/usr/bin/env bash
# Long fuzz run, outside the test command: each libFuzzer target (ASan +
# UBSan) runs until it has executed at least RUNS inputs (default one
# million), on the same build, seeds and grown corpus as tests/fuzz/run.sh.
# Fails on any crash, sanitizer report or broken property (the input is kept
# under <build>/artifacts/<target>/), or when a target stopped short.
#
#   scripts/proof/fuzz_million.sh [RUNS]
# Environment as tests/fuzz/run.sh (FUZZ_BUILD_DIR, FUZZ_TARGETS, CC/CXX,
# FUZZ_TIMEOUT, here 60 s by default).
# Takes minutes to hours per target on two cores; run it niced on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-1000000}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(${FUZZ_TARGETS:-config_load info_body server_routes})
start=$SECONDS
# A niced run on a busy machine can be starved for seconds on one input; a
# real hang still trips this.
export FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-60}
FUZZ_RUNS=$runs FUZZ_BUILD_DIR=$build "$root/tests/fuzz/run.sh" 0
echo
short=()
for t in "${targets[@]}"; do
    log=$build/$t.log
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    secs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || echo '?')
    echo "$t: $execs inputs in $secs s"
    [ "$execs" -ge "$runs" ] || short+=("$t")
done
if [ ${#short[@]} -gt 0 ]; then
    echo "fuzz_million: FAILED: fewer than $runs inputs in ${short[*]}"
    exit 1
fi
echo "fuzz_million: PASS (each target at least $runs inputs, $((SECONDS - start)) s in all)"

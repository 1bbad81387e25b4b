#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time on its seed corpus. Fails when any target finds a crash, a
# sanitizer report or a broken property; the input is kept under
# <build>/artifacts/<target>/ and printed for replay.
#
#   tests/fuzz/run.sh [seconds-per-target]      (default 20)
#
# Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_TARGETS (default all
# three), CC/CXX (default clang-14/clang++-14), FUZZ_RUNS (a number of inputs
# per target instead of a time: seconds 0 then means no time limit),
# FUZZ_TIMEOUT (seconds one input may take, default 10). The corpus grown by earlier
# runs is kept in <build>/corpus/<target>/, so longer or repeated runs start
# where the last one ended; the committed seeds stay untouched. "edges
# covered" is libFuzzer's count over the whole binary (libraries and
# sanitizer checks included); coverage.sh gives line coverage per file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(${FUZZ_TARGETS:-config_load info_body server_routes frame_wire})
seeds=$root/tests/fuzz/corpus

export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
        || { cat "$build/configure.log"; exit 1; }
fi
ninja -C "$build" -j2 $(printf '%s_fuzz ' "${targets[@]}")

# The configuration target rewrites its file on every unusable input: keep it
# on tmpfs so the fsyncs cost nothing.
[ -d /dev/shm ] && export FUZZ_TMPDIR=${FUZZ_TMPDIR:-/dev/shm}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for t in "${targets[@]}"; do
    bin=$build/${t}_fuzz
    corpus=$build/corpus/$t
    artifacts=$build/artifacts/$t
    log=$build/$t.log
    mkdir -p "$corpus" "$artifacts"
    echo "== $t: ${FUZZ_RUNS:+$FUZZ_RUNS inputs, }${seconds}s"
    status=0
    "$bin" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -print_final_stats=1 -max_len=4096 -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=4096 \
        -dict="$root/tests/fuzz/json.dict" -artifact_prefix="$artifacts/" "$corpus" "$seeds/$t" >"$log" 2>&1 \
        || status=$?
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    edges=$(grep -o '#[0-9]*[[:space:]]*DONE[[:space:]]*cov: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    total=$(grep -o '([0-9]* inline' "$log" | head -n1 | grep -o '[0-9][0-9]*' || echo '?')
    if [ "$status" -ne 0 ]; then
        failed+=("$t")
        grep -E 'ERROR|property failed|SUMMARY|Test unit written|runtime error' "$log" | head -n 20 || true
        echo "   full log: $log"
        summary+=("$(printf '%-14s %10s %14s  %s' "$t" "$execs" "-" "FAILED (exit $status)")")
        continue
    fi
    corpus_size=$(find "$corpus" -type f | wc -l)
    summary+=("$(printf '%-14s %10s %14s  %s' "$t" "$execs" "$edges/$total" "$corpus_size")")
done

echo
printf '%-14s %10s %14s  %s\n' target executions "edges covered" "corpus"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts/)"
    exit 1
fi
echo "fuzz: no crash in ${#targets[@]} target(s), ${seconds}s each (line coverage: tests/fuzz/coverage.sh)"

#!/usr/bin/env bash
# Line and region coverage of the project's files reached by each fuzz
# target, replaying the corpus grown by run.sh (and the seeds) in a build
# instrumented for llvm-cov. No fuzzing happens here.
#
#   tests/fuzz/coverage.sh      (after tests/fuzz/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fuzz_build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
build=${FUZZ_COVERAGE_BUILD_DIR:-$fuzz_build-coverage}
targets=(${FUZZ_TARGETS:-config_load info_body server_routes})
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
profdata=${LLVM_PROFDATA:-llvm-profdata-14}
cov=${LLVM_COV:-llvm-cov-14}

mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_FUZZ_COVERAGE=ON \
        >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
fi
ninja -C "$build" -j2 $(printf '%s_fuzz ' "${targets[@]}")
[ -d /dev/shm ] && export FUZZ_TMPDIR=${FUZZ_TMPDIR:-/dev/shm}

declare -A files_of=(
    [config_load]="src/config/config_store.cpp src/config/key_config.cpp"
    [info_body]="src/info/software_info_client.cpp"
    [server_routes]="server/info_routes.cpp"
)
for t in "${targets[@]}"; do
    dirs=("$root/tests/fuzz/corpus/$t")
    [ -d "$fuzz_build/corpus/$t" ] && dirs=("$fuzz_build/corpus/$t" "${dirs[@]}")
    rm -f "$build/$t".*.profraw
    LLVM_PROFILE_FILE="$build/$t.%p.profraw" "$build/${t}_fuzz" -runs=0 "${dirs[@]}" >"$build/$t.replay.log" 2>&1
    "$profdata" merge -sparse "$build/$t".*.profraw -o "$build/$t.profdata"
    echo "== $t ($(find "${dirs[@]}" -type f | wc -l) inputs)"
    # shellcheck disable=SC2046
    "$cov" report "$build/${t}_fuzz" -instr-profile="$build/$t.profdata" \
        $(for f in ${files_of[$t]}; do echo "$root/$f"; done) | sed 's|'"$root"'/||'
done

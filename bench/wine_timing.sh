#!/usr/bin/env bash
# The timing run of hoopwright.exe under Wine, on the display in $DISPLAY:
# bench_wine_key_driver presses R through SendInput at random moments; the
# low-level keyboard hook recorder of the Windows end-to-end tests
# (tests/e2e/wine/key_recorder.exe) starts the program and timestamps every
# key event of the prefix with QueryPerformanceCounter. The driver stamps
# its own SendInput calls with the same counter into OUT_KEYS.driver: the
# recorder's error is measured on the presses it plays. The program is the
# plain Release build, started by bench_wine_stamp_launcher with
# bench_wine_send_stamp.dll loaded (bench/wine_send_stamp.cpp): the DLL stamps
# each key event the program sends with the same counter, into OUT_KEYS.sent.
# The program writes its own timing record of its last 100 dunks at exit,
# into OUT_KEYS.own.
#
#   bench/wine_timing.sh OUT_KEYS PRESSES SEED HOLD(min-max ms) IDLE(min-max ms) SERVER_BASE
#
# Builds hoopwright.exe (Release) and the helpers in $BENCH_MINGW_DIR
# (build/bench-mingw) when they are missing; keeps its wine prefix in
# build/bench-wineprefix. Exits 3 when the Windows build cannot be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
out_keys=$1 presses=$2 seed=$3 hold=$4 idle=$5 server=$6
mingw=${BENCH_MINGW_DIR:-$root/build/bench-mingw}
mkdir -p "$mingw"
mingw=$(cd "$mingw" && pwd)
exe="$mingw/src/app/hoopwright.exe"
helpers="$mingw/tests/e2e/wine"

# Configured once; built every time (nothing to do when up to date), so the
# run never measures an exe older than the sources.
echo "  building hoopwright.exe (Release) in $mingw"
{ { [ -f "$mingw/build.ninja" ] || cmake -S "$root" -B "$mingw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake"; } \
  && ninja -C "$mingw" -j2 hoopwright key_recorder close_window; } >"$mingw.bench-build.log" 2>&1 \
    || { echo "  skipped: the Windows build failed (see $mingw.bench-build.log)"; exit 3; }
# built OUTPUT SOURCE FLAGS...: the bench's own Windows helpers, rebuilt when
# their source changed.
built() {
    local output=$1 source=$2
    shift 2
    if [ ! -f "$output" ] || [ "$source" -nt "$output" ]; then
        x86_64-w64-mingw32-g++-posix -O2 -static "$@" -o "$output" "$source" \
            || { echo "  skipped: cannot build $(basename "$output")"; exit 3; }
    fi
}
driver="$mingw/bench_wine_key_driver.exe"
built "$driver" "$root/bench/wine_key_driver.cpp" -municode -I"$root/tests/e2e/wine"
launcher="$mingw/bench_wine_stamp_launcher.exe"
built "$launcher" "$root/bench/wine_stamp_launcher.cpp" -municode
stamp_dll="$mingw/bench_wine_send_stamp.dll"
built "$stamp_dll" "$root/bench/wine_send_stamp.cpp" -shared

winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-wineprefix}
hw_wine_env
hw_wine_prefix_ensure
rm -rf "$WINEPREFIX/drive_c/TALMERIX"  # the default configuration, every run
trap 'wineserver -k 2>/dev/null || true' EXIT

rm -f "$out_keys.sent"
rm -f "$out_keys.own"
SEND_STAMP_FILE=$(winpath "$out_keys.sent") HOOPWRIGHT_TIMING_RECORD=$(winpath "$out_keys.own") \
    HOOPWRIGHT_INFO_SERVER=$server wine "$helpers/key_recorder.exe" "$(winpath "$out_keys")" \
    "$(winpath "$out_keys.stderr")" "$(winpath "$launcher")" "$(winpath "$stamp_dll")" "$(winpath "$exe")" \
    >"$out_keys.log" 2>&1 &
recorder=$!
window=""
for _ in $(seq 600); do
    kill -0 "$recorder" 2>/dev/null || break  # the program (or its launch) ended early
    window=$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "  skipped: no hoopwright.exe window (see $out_keys.stderr)"; kill "$recorder" 2>/dev/null; exit 3; }
sleep 1
wine "$driver" 82 "$presses" "$seed" "${hold%-*}" "${hold#*-}" "${idle%-*}" "${idle#*-}" "$(winpath "$out_keys.driver")"
sleep 0.5
wine "$helpers/close_window.exe" Hoopwright || true
wait "$recorder" || true

#!/usr/bin/env bash
# Runs one Windows exe under wine; the cross build's test emulator.
# Uses WINEPREFIX and DISPLAY from the environment (scripts/wine-ctest.sh sets
# both). Without WINEPREFIX: <build dir>/wine-prefix, made on first use.
# Without DISPLAY: a private Xvfb for this one run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
exe=$1
shift
hw_wine_env
if [ -z "${WINEPREFIX:-}" ]; then
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ -f "$d/CMakeCache.txt" ] || { echo "wine-run: no build dir above $exe; set WINEPREFIX" >&2; exit 2; }
  export WINEPREFIX="$d/wine-prefix"
fi
own_display=0
if [ -z "${DISPLAY:-}" ]; then
  hw_xvfb_start
  own_display=1
fi
hw_wine_prefix_ensure
# Wine's own service processes, when this run starts them, inherit stderr and
# keep it open after the exe has ended; a caller reading it through a pipe
# (ctest) would wait for them. Hand it over through a file instead.
err=$(mktemp)
out=$(mktemp)
run() {
  rc=0
  wine "$exe" "$@" >"$out" 2>"$err" || rc=$?
  cat "$out"
  cat "$err" >&2
}
run "$@"
# A test exe prints before it can fail; one that ended in error with nothing
# said at all was most likely never started by wine (seen once in a clean
# run, as a 0.08 s failure with no output). Say so, and start it once more.
if [ $rc -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run: $(basename "$exe") ended with code $rc before printing anything; starting it once more" >&2
  run "$@"
fi
[ $rc -ne 0 ] && echo "wine-run: $(basename "$exe") exit code $rc" >&2
rm -f "$err" "$out"
[ $own_display = 1 ] && hw_xvfb_stop
exit $rc

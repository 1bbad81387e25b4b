#!/usr/bin/env bash
# Runs the cross build's test suites under wine: a fresh prefix inside the
# build dir, one private Xvfb and a persistent wineserver for the whole run.
# Usage: scripts/wine-ctest.sh [build dir (default build/mingw)] [ctest args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
build=$(cd "${1:-$here/../build/mingw}" && pwd)
shift || true
hw_wine_env
export WINEPREFIX="$build/wine-prefix"
rm -rf "$WINEPREFIX"
hw_xvfb_start
cleanup() { wineserver -k 2>/dev/null || true; hw_xvfb_stop; }
trap cleanup EXIT
start=$(date +%s%N)
hw_wine_prefix_ensure
echo "== wine prefix ready in $(( ($(date +%s%N) - start) / 1000000 )) ms"
wineserver -p
# Start wine's service processes now, outside ctest's output pipes.
wine cmd /c exit 0 >/dev/null 2>&1 </dev/null || true
ctest --test-dir "$build" --output-on-failure "$@"

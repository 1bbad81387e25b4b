#!/usr/bin/env bash
# Runs the Linux end-to-end checks against a native build directory.
# usage: tests/e2e/linux/run.sh BUILD_DIR
# Screenshots, the key recorder's log and the program's stderr land in
# BUILD_DIR/e2e-linux; the logs of the ./dev run checks (which run the
# checkout's own build/run) in BUILD_DIR/e2e-linux/dev-run.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
app=$build/src/app/hoopwright
server=$build/server/hoopwright-info-server
probe=$build/tests/e2e/linux/x11_probe
for f in "$app" "$server" "$probe" "$build/tests/e2e/linux/x11_backend_tests" "$build/tests/e2e/linux/stuck_shutdown"; do
    [ -x "$f" ] || { echo "missing $f (build $build first)"; exit 1; }
done
status=0
"$here/run_e2e.sh" "$app" "$server" "$probe" "$build/e2e-linux" || status=1
echo
echo "== ./dev run"
"$here/run_command_check.sh" "$(cd "$here/../../.." && pwd)" "$probe" "$build/e2e-linux/dev-run" || status=1
exit $status

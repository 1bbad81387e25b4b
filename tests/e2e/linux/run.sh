#!/usr/bin/env bash
# Runs the Linux end-to-end checks against a native build directory.
# usage: [E2E_ONLY="FRAGMENT..."] tests/e2e/linux/run.sh BUILD_DIR
# Screenshots, the key recorders' logs and the program's stderr land in
# BUILD_DIR/e2e-linux; the logs of the ./dev run checks (which run the
# checkout's own build/run) in BUILD_DIR/e2e-linux/dev-run.
# E2E_ONLY names the parts to run (space- or comma-separated): fragments of
# run_e2e.sh (x11_backend first_start key_safety cues_and_focus
# window_manager_gone player_timing single_instance x_server_gone update_line
# tray builtin_font no_display) and dev_run, the ./dev run checks. Unset or
# empty: all of them.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
app=$build/src/app/hoopwright
server=$build/server/hoopwright-info-server
probe=$build/tests/e2e/linux/x11_probe
for f in "$app" "$server" "$probe" "$build/tests/e2e/linux/x11_backend_tests" "$build/tests/e2e/linux/stuck_shutdown"; do
    [ -x "$f" ] || { echo "missing $f (build $build first)"; exit 1; }
done
only_list=${E2E_ONLY:-}
read -r -a only <<<"${only_list//,/ }"
fragments=() dev_run=yes
if [ ${#only[@]} -gt 0 ]; then
    dev_run=no
    for name in "${only[@]}"; do
        if [ "$name" = dev_run ]; then dev_run=yes; else fragments+=("$name"); fi
    done
fi
status=0
if [ ${#only[@]} -eq 0 ] || [ ${#fragments[@]} -gt 0 ]; then
    "$here/run_e2e.sh" "$app" "$server" "$probe" "$build/e2e-linux" ${fragments[@]+"${fragments[@]}"} || status=1
fi
if [ $dev_run = yes ]; then
    echo
    echo "== ./dev run"
    "$here/run_command_check.sh" "$(cd "$here/../../.." && pwd)" "$probe" "$build/e2e-linux/dev-run" || status=1
fi
exit $status

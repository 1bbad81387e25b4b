#!/usr/bin/env bash
# Long proof run of crash-safe saves, outside the test command: the
# end-to-end stage's kill -9 rounds (tests/e2e/linux/kill_during_saves.py,
# where the checks are described), 1,000 of them on parallel private X
# servers. A round in which the program never saw F1 (a starved machine) is
# reported and run again, up to twice the rounds.
#
#   scripts/proof/kill_during_saves.sh [ROUNDS] [BUILD_DIR]
#       ROUNDS     kills during save bursts (default 1000), shared among the lanes
#       BUILD_DIR  a native build (default build/native; ./dev test native makes it)
# Environment: KILL_LANES (parallel X servers, default 2), KILL_SEED (repeats
# a run's delays), KILL_OUT (where the logs go).
# Takes about 4 s per round and lane (the program waits 2 s before its window);
# run it niced on a shared machine. Exit status 0 when every round passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-1000}
build=${2:-$root/build/native}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh native)"; exit 1; }
done
exec python3 "$root/tests/e2e/linux/kill_during_saves.py" "$rounds" "$build" "${KILL_OUT:-$build/proof-kill}" \
    --lanes "${KILL_LANES:-2}" ${KILL_SEED:+--seed "$KILL_SEED"}

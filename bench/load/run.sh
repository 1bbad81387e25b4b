#!/usr/bin/env bash
# Load benchmark of the reference information server: starts the real
# hoopwright-info-server on a free loopback port and drives it with wrk and
# mix.lua (valid, unknown, malformed and not-allowed requests). Reports
# requests per second, latency, errors, statuses, and the server's memory
# (VmRSS), threads and open files before the load, after a warm-up and after
# the measured run. A benchmark, not a test: it prints figures and only fails
# when the server dies, answers 5xx or a 200 body is wrong.
#
#   bench/load/run.sh <build dir> [seconds=10] [connections=64] [wrk threads=2]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: bench/load/run.sh <build dir> [seconds] [connections] [threads]}
seconds=${2:-10}
connections=${3:-64}
threads=${4:-2}
server=$build/server/hoopwright-info-server
[ -x "$server" ] || { echo "no server binary at $server (build the project first)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)"; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server" --listen 127.0.0.1 --port 0 --records "$root/server/records.json" >"$work/stdout" 2>"$work/access.log" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/stdout" 2>/dev/null && break
    sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$work/stdout")
[ -n "$url" ] || { echo "server did not start"; cat "$work/access.log"; exit 1; }

state() {  # state <label>: memory, threads and descriptors of the server now
    local rss threads_now fds
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")
    threads_now=$(ls "/proc/$server_pid/task" | wc -l)
    fds=$(ls "/proc/$server_pid/fd" | wc -l)
    printf '%-22s VmRSS %6d kB  threads %3d  fds %4d\n' "$1" "$rss" "$threads_now" "$fds"
    echo "$rss" >"$work/rss.$2"
}

echo "server $url (pid $server_pid), wrk -t$threads -c$connections"
state "before load" 0
wrk -t"$threads" -c"$connections" -d3s -s "$here/mix.lua" "$url" >"$work/warmup.txt"
sleep 1  # connections wind down
state "after 3 s warm-up" 1
lines_before=$(wc -l <"$work/access.log")
wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s --latency -s "$here/mix.lua" "$url" >"$work/run.txt"
sleep 1
tail -n +"$((lines_before + 1))" "$work/access.log" >"$work/run-access.log"
state "after ${seconds} s run" 2

echo
sed -n '/Latency Distribution/,/Requests\/sec/p' "$work/run.txt"
grep '^RESULT' "$work/run.txt" | sed 's/^RESULT /  /'

# The server's own account of the measured run: one access-log line per
# answered request (it also answers requests wrk cut off at the end).
echo
echo "server access log of the measured run:"
awk '$NF ~ /^[0-9]+$/ && $(NF-1) ~ /^[0-9][0-9][0-9]$/ {n[$(NF-1)]++; t++}
     END {printf "  answered=%d", t; for (s in n) printf " %s=%d", s, n[s]; print ""}' "$work/run-access.log"
echo "RSS growth over the measured run: $(( $(cat "$work/rss.2") - $(cat "$work/rss.1") )) kB" \
     "(since start: $(( $(cat "$work/rss.2") - $(cat "$work/rss.0") )) kB)"

status=0
kill -TERM "$server_pid"
wait "$server_pid" || status=$?
server_pid=""
echo "server stopped on SIGTERM with exit code $status"

fail=0
unexpected=$(grep '^RESULT statuses' "$work/run.txt" | tr ' ' '\n' | grep '=' | grep -vE '^(200|400|404|405|414)=' || true)
[ -z "$unexpected" ] || { echo "FAIL: unexpected statuses: $unexpected"; fail=1; }
grep -q 'bad_200_bodies=0' "$work/run.txt" || { echo "FAIL: wrong 200 bodies"; fail=1; }
[ "$status" -eq 0 ] || { echo "FAIL: server exit code $status"; fail=1; }
exit $fail

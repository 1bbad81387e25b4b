#!/usr/bin/env bash
# Load benchmark of the reference information server: starts the real
# hoopwright-info-server on a free loopback port and drives it with wrk and
# mix.lua (valid, unknown, malformed and not-allowed requests), once over
# keep-alive connections and once with a new connection per request. Reports
# requests per second, latency, errors, statuses, listen-queue overflows, and
# the server's memory (VmRSS), threads and open files before the load, after
# a warm-up and after each measured run. A benchmark, not a test: it prints figures and only fails
# when the server dies, answers 5xx or a 200 body is wrong.
#
#   bench/studies/server-load/run.sh <build dir> [seconds=10] [connections=64] [wrk threads=2]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:?usage: bench/studies/server-load/run.sh <build dir> [seconds] [connections] [threads]}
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

# Connections the kernel turned away because the server's listen queue was
# full (their SYN is dropped; the client retries a second later). The counter
# is the whole machine's: other programs' overflows count too.
listen_overflows() {
    awk '/^TcpExt:/ { if (!seen) { for (i = 1; i <= NF; i++) col[$i] = i; seen = 1 } else print $col["ListenOverflows"] }' \
        /proc/net/netstat
}

# measure NAME NEW_CONNECTION LABEL: one measured wrk run and the server's
# account of it (one access-log line per answered request; it also answers
# requests wrk cut off at the end).
measure() {
    local name=$1 lines_before overflows_before
    lines_before=$(wc -l <"$work/access.log")
    overflows_before=$(listen_overflows)
    MIX_NEW_CONNECTION=$2 wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s --latency \
        -s "$here/mix.lua" "$url" >"$work/$name.txt"
    sleep 1  # connections wind down
    echo
    echo "== $3"
    sed -n '/Latency Distribution/,/Requests\/sec/p' "$work/$name.txt"
    grep '^RESULT' "$work/$name.txt" | sed 's/^RESULT /  /'
    echo "  listen queue overflows during the run (whole machine): $(( $(listen_overflows) - overflows_before ))"
    tail -n +"$((lines_before + 1))" "$work/access.log" |
        awk '$NF ~ /^[0-9]+$/ && $(NF-1) ~ /^[0-9][0-9][0-9]$/ {n[$(NF-1)]++; t++}
             END {printf "  server access log: answered=%d", t; for (s in n) printf " %s=%d", s, n[s]; print ""}'
}

echo "server $url (pid $server_pid), wrk -t$threads -c$connections"
if command -v ss >/dev/null; then
    echo "listen backlog (ss Send-Q): $(ss -Hltn "sport = :${url##*:}" | awk '{print $3}')"
fi
state "before load" 0
wrk -t"$threads" -c"$connections" -d3s -s "$here/mix.lua" "$url" >"$work/warmup.txt"
sleep 1  # connections wind down
state "after 3 s warm-up" 1
measure keep-alive 0 "keep-alive (connections reused)"
state "after ${seconds} s keep-alive" 2
measure new-connection 1 "new connection per request (Connection: close)"
state "after ${seconds} s new-conn" 3

echo
echo "RSS growth over the measured runs: $(( $(cat "$work/rss.3") - $(cat "$work/rss.1") )) kB" \
     "(since start: $(( $(cat "$work/rss.3") - $(cat "$work/rss.0") )) kB)"

status=0
kill -TERM "$server_pid"
wait "$server_pid" || status=$?
server_pid=""
echo "server stopped on SIGTERM with exit code $status"

fail=0
for run in keep-alive new-connection; do
    unexpected=$(grep '^RESULT statuses' "$work/$run.txt" | tr ' ' '\n' | grep '=' | grep -vE '^(200|400|404|405|414)=' || true)
    [ -z "$unexpected" ] || { echo "FAIL: $run: unexpected statuses: $unexpected"; fail=1; }
    grep -q 'bad_200_bodies=0' "$work/$run.txt" || { echo "FAIL: $run: wrong 200 bodies"; fail=1; }
done
[ "$status" -eq 0 ] || { echo "FAIL: server exit code $status"; fail=1; }
exit $fail

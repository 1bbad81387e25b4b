#!/usr/bin/env bash
# Long proof run of crash-safe saves, outside the test command: starts the
# real Linux program again and again on private virtual X servers, holds F1
# so that it switches the tool and saves every ~200 ms, and kills it with
# SIGKILL at a random moment of that burst. After every kill it checks what
# is left in the configuration folder:
#   - dunk_config.json is byte for byte one of the two complete versions
#     (tool on / tool off), never torn or empty;
#   - nothing else is there but a dunk_config.json.tmp (never read), which,
#     when present, must be a prefix of a complete version;
#   - no key is left down on the X server once F1 is let go.
# A round counts once the kill hit a burst of saves (the file changed, or a
# save was cut short and left a .tmp); a round in which the tool never saw F1
# (a starved machine) is reported and run again, up to twice the rounds.
#
#   scripts/proof/kill_during_saves.sh [ROUNDS] [BUILD_DIR]
#       ROUNDS     kills during save bursts (default 1000), shared among the lanes
#       BUILD_DIR  a native build (default build/native; ./dev test native makes it)
# Environment: KILL_LANES (parallel X servers, default 2), KILL_SEED (repeats
# a run's delays), KILL_OUT (where the table and logs go).
# Takes about 4 s per round and lane (the program waits 2 s before its window);
# run it niced on a shared machine. Exit status 0 when every round passed.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-1000}
build=${2:-$root/build/native}
lanes=${KILL_LANES:-2}
seed=${KILL_SEED:-$((RANDOM % 10000))}
out=${KILL_OUT:-$build/proof-kill}
app=$build/src/app/hoopwright
probe=$build/tests/e2e/linux/x11_probe
saved_file_check=$build/tests/e2e/linux/saved_file_check
for f in "$app" "$probe" "$saved_file_check"; do
    [ -x "$f" ] || { echo "missing $f (build $build first: ./dev test native)"; exit 1; }
done
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh native)"; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
. "$root/scripts/lib.sh"  # xvfb_start

# One lane: its own X server and configuration folder, `count` rounds. Writes
# one line per round to $work/lane-N.rows:
#   round delay_ms file(on|off|torn|missing) saved(yes|no) tmp(none|<bytes>|torn:<bytes>) others keys_down
# The file and its .tmp are judged by saved_file_check against the program's
# own rendering of the two complete versions: the defaults, and the same with
# the tool off.
# xdotool, tried again when a starved X server refuses the connection.
xdo() {
    local try
    for try in 1 2 3 4 5; do
        xdotool "$@" 2>>"$log" && return 0
        sleep 0.2
    done
    return 1
}

lane() {
    local n=$1 count=$2
    local rows=$work/lane-$n.rows log=$out/lane-$n.log
    XVFB_LOG=$out/xvfb-$n.log xvfb_start -screen 0 1024x768x24 2>>"$log" || return 1
    export DISPLAY=$xvfb_display
    local home=$work/home-$n dir=$work/home-$n/TALMERIX
    local config=$dir/dunk_config.json
    RANDOM=$((seed + n))
    local round=0 counted=0
    while [ "$counted" -lt "$count" ] && [ "$round" -lt $((2 * count)) ]; do
        round=$((round + 1))
        # A refused address: the information fetch fails at once and changes nothing here.
        XDG_CONFIG_HOME="$home" HOOPWRIGHT_INFO_SERVER=http://127.0.0.1:9 "$app" 2>>"$log" &
        local app_pid=$!
        local window
        window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
        if [ -z "$window" ]; then
            echo "lane $n round $round: no window" >>"$log"
            kill -9 "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
            echo "$n.$round - NOWINDOW - - - -" >>"$rows"
            continue
        fi
        local before
        before=$(stat -c %y "$config" 2>/dev/null)
        local delay_ms=$((300 + RANDOM % 2701))
        xdo keydown F1
        sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
        kill -9 "$app_pid"
        wait "$app_pid" 2>/dev/null
        xdo keyup F1

        local file saved tmp others down
        read -r file tmp < <("$saved_file_check" "$config")
        [ "$file" = torn ] && cp "$config" "$out/torn-$n-$round.json"
        case $tmp in torn:*) cp "$config.tmp" "$out/torn-tmp-$n-$round.json" ;; esac
        rm -f "$config.tmp"  # each round starts clean
        if [ "$(stat -c %y "$config" 2>/dev/null)" != "$before" ]; then saved=yes; else saved=no; fi
        others=$(cd "$dir" && ls -A | grep -vx -e dunk_config.json -e dunk_config.json.tmp -e hoopwright.lock | paste -sd, -)
        if down=$("$probe" keys-down 2>>"$log"); then
            down=$(printf '%s' "$down" | LC_ALL=C sort | paste -sd, -)
        else
            down=PROBE-FAILED  # an unreadable key map counts as a key left down
        fi
        echo "$n.$round $delay_ms $file $saved $tmp ${others:--} ${down:--}" >>"$rows"
        [ "$saved" = yes ] || [ "$tmp" != none ] && counted=$((counted + 1))
    done
    xvfb_stop
}

echo "kill -9 during save bursts: $rounds rounds on $lanes lane(s), seed $seed; output in $out"
start=$SECONDS
per_lane=$(((rounds + lanes - 1) / lanes))
left=$rounds
for n in $(seq "$lanes"); do
    count=$((left < per_lane ? left : per_lane))
    left=$((left - count))
    [ "$count" -gt 0 ] || continue
    lane "$n" "$count" &
    pids+=($!)
    sleep 1  # one X server at a time picks its display number
done
# Progress about every minute.
next=$((SECONDS + 60))
while :; do
    running=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ $running -eq 1 ] || break
    sleep 2
    if [ $SECONDS -ge $next ]; then
        echo "  $(cat "$work"/lane-*.rows 2>/dev/null | wc -l) rounds done ($((SECONDS - start)) s)"
        next=$((SECONDS + 60))
    fi
done
wait

cat "$work"/lane-*.rows >"$out/rounds.txt" 2>/dev/null
total=$(wc -l <"$out/rounds.txt")
count_col() { awk -v c="$1" -v v="$2" '$c == v' "$out/rounds.txt" | wc -l; }
no_window=$(count_col 3 NOWINDOW)
torn=$(awk '$3 == "torn" || $3 == "missing"' "$out/rounds.txt" | wc -l)
ended_on=$(count_col 3 on)
ended_off=$(count_col 3 off)
unsaved=$(awk '$4 == "no" && $5 == "none"' "$out/rounds.txt" | wc -l)
cut_short=$(awk '$4 == "no" && $5 != "none"' "$out/rounds.txt" | wc -l)
in_burst=$(awk '$4 == "yes" || ($4 == "no" && $5 != "none")' "$out/rounds.txt" | wc -l)
tmp_left=$(awk '$5 != "none" && $5 != "-"' "$out/rounds.txt" | wc -l)
tmp_torn=$(awk '$5 ~ /^torn/' "$out/rounds.txt" | wc -l)
tmp_sizes=$(awk '$5 != "none" && $5 != "-" {print $5}' "$out/rounds.txt" | sort | uniq -c | awk '{printf "%s%s bytes x%s", sep, $2, $1; sep=", "}')
others=$(awk '$6 != "-"' "$out/rounds.txt" | wc -l)
stuck=$(awk '$7 != "-"' "$out/rounds.txt" | wc -l)
killed=$((total - no_window))

echo
echo "rounds:                       $total ($killed killed, $no_window without a window) in $((SECONDS - start)) s"
echo "file after the kill:          $ended_on complete 'on', $ended_off complete 'off', $torn torn or missing"
echo "kills during a save burst:    $in_burst ($cut_short of them cut the round's only save short)"
echo "rounds without a save:        $unsaved (the tool never saw F1; not counted)"
echo "stray .tmp left:              $tmp_left (${tmp_sizes:-none}); not a prefix of a version: $tmp_torn"
echo "other files in the folder:    $others"
echo "keys down after F1 let go:    $stuck"
echo "(one line per round: $out/rounds.txt)"
ok=1
[ "$in_burst" -ge "$rounds" ] || { echo "FAIL: only $in_burst of $rounds kills hit a save burst"; ok=0; }
[ "$torn" -eq 0 ] || { echo "FAIL: torn or missing files (copies in $out)"; ok=0; }
[ "$tmp_torn" -eq 0 ] || { echo "FAIL: a .tmp that is not a prefix of a version"; ok=0; }
[ "$others" -eq 0 ] || { echo "FAIL: unexpected files in the folder"; ok=0; }
[ "$stuck" -eq 0 ] || { echo "FAIL: keys left down"; ok=0; }
[ $ok -eq 1 ] && echo "kill_during_saves: PASS" || { echo "kill_during_saves: FAIL"; exit 1; }

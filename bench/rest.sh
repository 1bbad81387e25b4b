#!/usr/bin/env bash
# The rest table: what the tool costs while nobody uses it, in every window
# state, against the goals (whole process ≤ 1 wake-up a second and ≤ 0.02 %
# of a core in every state), beside xbindkeys idle over the same seconds.
# The Linux program (Release) on a private Xvfb under openbox:
#   shown      the window on screen, after its first busy seconds
#   covered    a plain window over the whole screen, above the panel
#   minimised  iconified through the window manager (the renderer let go of)
# each with its renderer process (hoopwright-gl) where one runs, then their
# resident memory in each state, and BENCH_RESTORES restores: the time from
# the GUI thread's learning of each to its first frame presented (the
# program's own record, HOOPWRIGHT_RESTORE_RECORD), and the window's pixels
# before the minimise against those after the first restore, made with the
# tool stopped (what the X server shows by itself: the window's background,
# the last frame) and a second after the tool went on.
# Then hoopwright.exe under Wine, shown and minimised, where the bench's
# Windows build exists (the timing run's, build/bench-mingw): the Wine
# process's threads on the host, and wineserver beside it.
# CPU and wake-ups come from bench/proc_cost.py (schedstat run time, ns).
#
#   bench/rest.sh           (./dev bench runs it after the timing passes)
#
# Settings (environment): BENCH_REST_SECONDS (30: each state's window),
# BENCH_RESTORES (10), BENCH_REST_WINE (1; 0 to skip), BENCH_BUILD_DIR
# (build/bench), BENCH_MINGW_DIR (build/bench-mingw), BENCH_OUT
# (bench/results). Writes BENCH_OUT/rest-latest.md and
# BENCH_OUT/runs/STAMP-rest.md (+ the JSON records beside it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
out=${BENCH_OUT:-$root/bench/results}
seconds=${BENCH_REST_SECONDS:-30}
restores=${BENCH_RESTORES:-10}
with_wine=${BENCH_REST_WINE:-1}
mingw=${BENCH_MINGW_DIR:-$root/build/bench-mingw}
py=/usr/bin/python3
stamp=$(date -u +%Y%m%d-%H%M%S)
"$root/scripts/install-deps.sh" bench
for tool in Xvfb openbox xdotool xbindkeys xprop import compare; do
    command -v "$tool" >/dev/null || { echo "rest bench: $tool is missing (scripts/install-deps.sh bench)"; exit 2; }
done
$py -c 'import tkinter' 2>/dev/null || { echo "rest bench: python3-tk is missing (the covering window)"; exit 2; }

echo "== building (Release) in $build"
mkdir -p "$build"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHOOPWRIGHT_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j2 hoopwright >"$build.rest-build.log" 2>&1 || { tail -40 "$build.rest-build.log"; exit 1; }

work=$(mktemp -d /tmp/hoopwright-rest.XXXXXX)
records=$out/runs/$stamp-rest
mkdir -p "$records"
. "$root/bench/lib.sh"  # xvfb_start, wait_for, end_on_exit
end_on_exit

XVFB_LOG=$work/xvfb.log xvfb_start || { echo "rest bench: Xvfb did not start"; exit 1; }
pids+=("$xvfb_pid")
export DISPLAY=$xvfb_display
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || { echo "rest bench: openbox did not start"; exit 1; }
closed_port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The peer, idle: xbindkeys with the timing run's bindings.
cat >"$work/xbindkeysrc" <<'EOF'
"xdotool keydown --delay 0 shift keydown --delay 0 z sleep 0.05 keyup --delay 0 z sleep 0.05 keydown --delay 0 x"
  r
"xdotool keyup --delay 0 shift keyup --delay 0 x"
  Release + r
EOF
xbindkeys -n -f "$work/xbindkeysrc" >"$work/xbindkeys.log" 2>&1 &
peer_pid=$!
pids+=("$peer_pid")

mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
    HOOPWRIGHT_RESTORE_RECORD="$records/restores.txt" "$build/src/app/hoopwright" >"$work/hoopwright.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 30 xdotool search --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' \
    || { echo "rest bench: no window"; cat "$work/hoopwright.log"; exit 1; }
window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' | head -n1)
sleep 3  # past the first, busy second

measure() {  # measure STATE
    echo "== at rest, window $1: $seconds s"
    local renderer
    renderer=$(pgrep -P "$app_pid" -x hoopwright-gl | head -n1 || true)
    $py "$root/bench/proc_cost.py" "$seconds" hoopwright="$app_pid" ${renderer:+renderer="$renderer"} \
        xbindkeys="$peer_pid" Xvfb="$xvfb_pid" >"$records/linux-$1.json"
}
measure shown
import -window "$window" "$records/before-minimise.png"

$py -c '
import tkinter
root = tkinter.Tk(className="cover")
root.geometry("1280x1024+0+0")
root.attributes("-topmost", True)
root.mainloop()' >/dev/null 2>&1 &
cover_pid=$!
pids+=("$cover_pid")
wait_for 10 sh -c 'xdotool search --onlyvisible --class cover' || { echo "rest bench: no covering window"; exit 1; }
sleep 2
measure covered
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
sleep 1

iconic() { xprop -id "$window" WM_STATE | grep -q Iconic; }
xdotool windowminimize "$window"
wait_for 5 iconic || { echo "rest bench: the window did not minimise"; exit 1; }
sleep 2
measure minimised

echo "== $restores restores"
for i in $(seq "$restores"); do
    # The first restore with the tool stopped: what the window shows before
    # any renderer can draw is the X server's doing alone (its background).
    [ "$i" = 1 ] && kill -STOP "$app_pid"
    xdotool windowactivate "$window"
    wait_for 5 sh -c "! xprop -id $window WM_STATE | grep -q Iconic" || { echo "rest bench: no restore"; exit 1; }
    if [ "$i" = 1 ]; then
        sleep 1  # past openbox's restore
        import -window "$window" "$records/restored-tool-stopped.png"
        compare -metric AE "$records/before-minimise.png" "$records/restored-tool-stopped.png" null: \
            >"$records/pixels-tool-stopped.txt" 2>&1 || true
        kill -CONT "$app_pid"
    fi
    sleep 1
    [ "$i" = 1 ] && import -window "$window" "$records/after-restore.png"
    xdotool windowminimize "$window"
    wait_for 5 iconic || { echo "rest bench: the window did not minimise"; exit 1; }
    sleep 1
done
compare -metric AE "$records/before-minimise.png" "$records/after-restore.png" null: >"$records/pixels-differing.txt" 2>&1 || true
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# hoopwright.exe under Wine, where the bench's Windows build is there.
exe=$mingw/src/app/hoopwright.exe
if [ "$with_wine" = 1 ] && [ -f "$exe" ] && command -v wine >/dev/null; then
    . "$root/scripts/wine-env.sh"
    export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-wineprefix}
    hw_wine_env
    hw_wine_prefix_ensure
    trap 'wineserver -k 2>/dev/null || true; end_started' EXIT
    HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" wine "$exe" >"$work/wine.log" 2>&1 &
    pids+=($!)
    wine_window=""
    for _ in $(seq 600); do
        wine_window=$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null | head -n1 || true)
        [ -n "$wine_window" ] && break
        sleep 0.1
    done
    # Wine names the Unix process of the window (_NET_WM_PID).
    wine_pid=$([ -n "$wine_window" ] && xdotool getwindowpid "$wine_window" 2>/dev/null || true)
    # This prefix's wineserver (others may run beside it).
    server_pid=""
    for p in $(pgrep -x 'wineserver(64)?' || true); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && server_pid=$p
    done
    if [ -n "$wine_pid" ] && [ -n "$server_pid" ]; then
        sleep 3
        for state in shown minimised; do
            if [ "$state" = minimised ]; then
                xdotool windowminimize "$wine_window"
                wait_for 5 sh -c "xprop -id $wine_window WM_STATE | grep -q Iconic" || echo "  (Wine: not minimised)"
                sleep 2
            fi
            echo "== Wine, at rest, window $state: $seconds s"
            $py "$root/bench/proc_cost.py" "$seconds" "hoopwright.exe=$wine_pid" "wineserver=$server_pid" \
                >"$records/wine-$state.json"
        done
    else
        echo "== Wine: no hoopwright.exe window or process; skipped"
    fi
    wineserver -k 2>/dev/null || true
else
    echo "== Wine: skipped (no $exe: ./dev bench's timing run builds it; or BENCH_REST_WINE=0)"
fi

$py "$root/bench/rest_table.py" "$records" "$stamp" "$seconds" | tee "$out/runs/$stamp-rest.md" >"$out/rest-latest.md"
cat "$out/rest-latest.md"

#!/usr/bin/env bash
# Where the Wine build's release latency (shortcut up → held key up) goes:
# bench_wine_key_driver presses R through SendInput; wine_release_probe
# plays the program's monitor and watcher and times each step (see its
# header): a new watcher per press that asks the layout for the scan code
# itself ("fresh", the program before it kept scan codes per layout), one
# whose scan code is known ("known", the program now), and one watcher
# thread kept for all presses ("kept"). On a private Xvfb; writes
# wine-release.md beside this script, with which first call of a new thread is
# the slow one (wine_first_call_probe).
#
#   bench/studies/wine-release/run.sh [PRESSES=40]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
presses=${1:-40}
out=${BENCH_OUT:-$here}
build=${BENCH_MINGW_DIR:-$root/build/bench-mingw}
mkdir -p "$build"
cxx=(x86_64-w64-mingw32-g++-posix -I"$root/tests/e2e/wine")
"${cxx[@]}" -O2 -static -municode -o "$build/wine_release_probe.exe" "$here/wine_release_probe.cpp"
"${cxx[@]}" -O2 -static -municode -o "$build/bench_wine_key_driver.exe" "$root/bench/wine_key_driver.cpp"
"${cxx[@]}" -O2 -static -municode -o "$build/wine_first_call_probe.exe" "$here/wine_first_call_probe.cpp"

. "$root/scripts/wine-env.sh"
export WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-wineprefix}
hw_wine_env
hw_xvfb_start
trap 'wineserver -k 2>/dev/null || true; hw_xvfb_stop' EXIT
hw_wine_prefix_ensure

work=$(mktemp -d)
# Which first call of a new thread is the slow one (see its header).
wine "$build/wine_first_call_probe.exe" >"$work/first-calls.txt"
wine "$build/wine_first_call_probe.exe" hook >"$work/first-calls-hook.txt"
seconds=$(( presses * 700 / 1000 + 5 ))
for mode in fresh known kept; do
    wine "$build/wine_release_probe.exe" 82 "$seconds" "$mode" >"$work/$mode.txt" 2>"$work/$mode.err" &
    probe=$!
    sleep 2
    wine "$build/bench_wine_key_driver.exe" 82 "$presses" 1 150 300 200 350
    wait "$probe" || true
done

/usr/bin/python3 - "$work" "$out/wine-release.md" "$presses" <<'EOF'
import statistics, sys
work, path, presses = sys.argv[1:4]
keys = ["seen_up", "to_watcher", "send", "to_hook", "total"]
names = {"seen_up": "R up → monitor reads it up (GetAsyncKeyState)",
         "to_watcher": "flag cleared → watcher sees it (10 ms poll)",
         "send": "watcher's key-up (layout query, where made, and keybd_event)",
         "to_hook": "keybd_event returned → hook sees X up",
         "total": "R up → X up (hook times)"}
def pct(v, p):
    v = sorted(v); k = (len(v) - 1) * p / 100; f = int(k); c = min(f + 1, len(v) - 1)
    return v[f] + (v[c] - v[f]) * (k - f)
lines = [f"Wine release probe, {presses} presses per mode; ms, p50 / p99 / max.", "",
         "| step | fresh (before) | known scan code (as the program) | kept thread |", "|---|---|---|---|"]
data = {}
modes = ("fresh", "known", "kept")
for mode in modes:
    rows = [dict(zip(l.split()[0::2], map(float, l.split()[1::2]))) for l in open(f"{work}/{mode}.txt") if l.strip()]
    data[mode] = rows
for k in keys:
    cells = []
    for mode in modes:
        v = [r[k] for r in data[mode]]
        cells.append(f"{pct(v, 50):.2f} / {pct(v, 99):.2f} / {max(v):.2f} (n={len(v)})" if v else "—")
    lines.append(f"| {names[k]} | " + " | ".join(cells) + " |")
lines += ["", "A new thread's first call, then its first and second key-up with a known scan code",
          "(wine_first_call_probe; medians of 15 threads, ms):", ""]
for label, name in (("no hook", "first-calls.txt"), ("a low-level hook installed", "first-calls-hook.txt")):
    lines.append(f"- {label}:")
    lines += [f"  - {l.strip()}" for l in open(f"{work}/{name}") if l.strip()]
open(path, "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
EOF
rm -rf "$work"

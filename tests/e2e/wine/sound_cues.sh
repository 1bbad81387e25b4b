#!/usr/bin/env bash
# Sound cues of hoopwright.exe under Wine, through Wine's PulseAudio driver
# into a private PulseAudio server with a null sink; the cues are recorded
# from the sink's monitor and named by frequency (../linux/identify_cues.py).
# Not part of the e2e-wine stage: Wine 8's driver now and then replays a
# ~30 ms fragment at a sound's start (2 runs in 9 here) or, on a busy
# machine, stretches a gap, so the check is run by hand.
# Usage: tests/e2e/wine/sound_cues.sh [mingw build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/wine-env.sh"
mingw=$(cd "${1:-$root/build/mingw}" && pwd)
work=$(mktemp -d)
mkdir -p "$work/home" "$work/pa"
export WINEPREFIX="$work/prefix"
hw_wine_env
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  hw_xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT

HOME="$work/home" XDG_RUNTIME_DIR="$work/pa" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix" --load="module-null-sink sink_name=cues rate=48000 channels=1" \
  >"$work/pulseaudio.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pa/pulse/native"
for _ in $(seq 50); do HOME="$work/home" pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# An idle null sink clocks in 2 s blocks; a silent stream keeps it running.
HOME="$work/home" pacat --latency-msec=20 --format=s16le --rate=48000 --channels=1 --raw </dev/zero &
pids+=($!)
HOME="$work/home" parec -d cues.monitor --format=s16le --rate=48000 --channels=1 --raw >"$work/cues.raw" &
recorder=$!
pids+=($recorder)
hw_xvfb_start
hw_wine_prefix_ensure
cp /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
HOOPWRIGHT_INFO_SERVER=http://127.0.0.1:9 wine "$mingw/src/app/hoopwright.exe" >/dev/null 2>"$work/app.err" &
timeout 60 xdotool search --sync --onlyvisible --name '^Hoopwright' >/dev/null
sleep 3
# Off, on, double, single: each switch key held 100 ms by a helper (Wine
# sees keys sent inside its own session).
for vk in 112 112 113 113; do wine "$mingw/tests/e2e/wine/key_holder.exe" "$vk" 100; sleep 0.6; done
sleep 1
wine "$mingw/tests/e2e/wine/close_window.exe" Hoopwright >/dev/null 2>&1 || true
sleep 2
kill "$recorder"
heard=$(python3 "$root/tests/e2e/linux/identify_cues.py" "$work/cues.raw" 48000)
echo "$heard" | sed 's/^/  /'
[ "$(echo "$heard" | tail -n1)" = "cues: tool-off tool-on double single" ]

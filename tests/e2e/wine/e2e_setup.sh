# The one set-up of the Wine end-to-end fragments; sourced by run.sh before
# any fragment. A fragment uses from outside itself only what is listed
# here, and starts from a state it makes itself (the configuration file it
# needs, its own program starts), so that it runs alone as well as after
# the others.
#
# Set before sourcing (run.sh's arguments): mingw, native (build folders).
# Provided:
#   here, root          this folder, the checkout
#   exe, helpers        hoopwright.exe, the folder of the helper exes
#                       (key_recorder, key_holder, close_window, key_state,
#                       window_state)
#   server, font        the information server, the Chinese font fixture
#   out                 the output folder, emptied
#   prefix              a fresh prefix in it (exported as WINEPREFIX; a
#                       fragment that moves to another sets it back), the
#                       font fixture in C:\windows\Fonts
#   pids                processes ended at exit: add each one left running
#   DISPLAY             a private Xvfb (exported)
#   base                the information server on 127.0.0.1, serving
#                       records.json; closed_port: a port nobody listens on
#   config, settings    C:\TALMERIX\dunk_config.json and
#                       hoopwright_settings.json, as Linux paths
#   $out/default_config.json   the golden default dunk_config.json
#   run_pid             set by start_app: the program's recorder process
# Functions:
#   check, check_that, pass, fail, xvfb_start (scripts/lib.sh); failures
#   start_wine, restart_wine   Wine's services, started outside our pipes
#   fresh_config        C:\TALMERIX holding the default file and no options file
#   start_app NAME BASE  hoopwright.exe under key_recorder ($out/NAME.keys,
#                       $out/NAME.stderr); sets run_pid
#   wait_window, title_of WINDOW, close_and_wait NAME ($out/NAME.exit)
#   app_pid, cpu_ticks PID, winpath PATH, ms_now
#   keys_down, keys_are NAMES, wait_keys NAMES   GetAsyncKeyState, by name
#   report SCENARIO WHILE_RUNNING AFTER_EXIT     a row of the key table that
#                       print_key_table prints at the end

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/scripts/wine-env.sh"

exe="$mingw/src/app/hoopwright.exe"
helpers="$mingw/tests/e2e/wine"
server="$native/server/hoopwright-info-server"
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
for f in "$exe" "$helpers/key_recorder.exe" "$helpers/key_holder.exe" "$helpers/close_window.exe" "$helpers/key_state.exe" \
  "$helpers/window_state.exe" "$server" "$font"; do
  [ -e "$f" ] || { echo "missing: $f" >&2; exit 2; }
done

out="$mingw/e2e-wine"
rm -rf "$out"
mkdir -p "$out"
prefix="$out/prefix"
export WINEPREFIX="$prefix"
hw_wine_env

# The PASS/FAIL lines and their count come from scripts/lib.sh (through
# wine-env.sh).
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
ms_now() { echo $(( $(date +%s%N) / 1000000 )); }

server_pid=""
pids=()  # what a fragment starts and leaves to the end: pids+=($!)
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  local pid
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  hw_xvfb_stop
}
trap cleanup EXIT

hw_xvfb_start
echo "== display $DISPLAY, prefix $WINEPREFIX"
t0=$(ms_now)
hw_wine_prefix_ensure
# Wine's services, outside our pipes. Its desktop process takes the display of
# the program that started it and lives a few seconds after its last program;
# a program started in that time shares it, display driver included. So after
# the runs on another display (or none) the server starts anew: otherwise the
# next run, on a loaded machine, finds a desktop without a display driver.
start_wine() {
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null || true
}
restart_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  start_wine
}
start_wine
echo "== fresh prefix ready in $(( $(ms_now) - t0 )) ms"
# Fixture: a simplified-Chinese font where the program looks for one.
cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"


"$server" --listen 127.0.0.1 --port 0 --records "$here/records.json" >"$out/server.out" 2>"$out/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$out/server.out" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$out/server.out")
[ -n "$base" ] || { echo "information server did not start" >&2; exit 1; }
echo "== information server at $base"

# Starts hoopwright.exe under key_recorder; sets run_pid.
start_app() {  # start_app <name> <server base address>
  HOOPWRIGHT_INFO_SERVER=$2 wine "$helpers/key_recorder.exe" "$(winpath "$out/$1.keys")" "$(winpath "$out/$1.stderr")" \
    "$(winpath "$exe")" >"$out/$1.recorder.log" 2>&1 &
  run_pid=$!
}
# Prints the id of the visible program window once it is mapped.
wait_window() {
  local w=""
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null | head -n1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
title_of() { xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
close_and_wait() {  # close_and_wait <name>: WM_CLOSE, then the program's exit code
  wine "$helpers/close_window.exe" Hoopwright || echo "  (no window to close)"
  local rc=0
  wait "$run_pid" || rc=$?
  echo "$rc" >"$out/$1.exit"
}
app_pid() { # the Linux process of the running hoopwright.exe in our prefix
  local p
  for p in $(grep -lsa 'hoopwright\.exe' /proc/[0-9]*/cmdline | cut -d/ -f3); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && grep -qa 'hoopwright\.exe' "/proc/$p/cmdline" \
      && ! grep -qa 'key_recorder' "/proc/$p/cmdline" && { echo "$p"; return; }
  done
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Key state as GetAsyncKeyState reports it to another process, by name.
keys_down() {
  local vk names=()
  for vk in $(wine "$helpers/key_state.exe" down | tr -d '\r'); do
    case $vk in 16) names+=(Shift) ;; 82) names+=(R) ;; 88) names+=(X) ;; 90) names+=(Z) ;; 112) names+=(F1) ;; *) names+=("vk$vk") ;; esac
  done
  echo "${names[*]}"
}
keys_are() { [ "$(keys_down)" = "$1" ]; }
wait_keys() {  # wait_keys <names>: until exactly those keys are down (5 s at most)
  for _ in $(seq 25); do keys_are "$1" && return 0; sleep 0.1; done
  return 1
}
key_rows=()
report() {  # report <scenario> <while running> <after exit>: logs the keys down, keeps a table row
  echo "  keys down after $1: ${3:-none}"
  key_rows+=("$1|${2:-none}|${3:-none}")
}

print_key_table() {
  [ ${#key_rows[@]} -gt 0 ] || return 0
  echo
  echo "== keys left down (GetAsyncKeyState from another process)"
  printf '  %-48s | %-24s | %s\n' scenario "while running" "after exit"
  local row a b c
  for row in "${key_rows[@]}"; do
    IFS='|' read -r a b c <<<"$row"
    printf '  %-48s | %-24s | %s\n' "$a" "$b" "$c"
  done
}

cp "$root/tests/fixtures/default_dunk_config.json" "$out/default_config.json"
config="$WINEPREFIX/drive_c/TALMERIX/dunk_config.json"
settings="$WINEPREFIX/drive_c/TALMERIX/hoopwright_settings.json"
fresh_config() {  # C:\TALMERIX with the default file, no options file
  mkdir -p "$(dirname "$config")"
  cp "$out/default_config.json" "$config"
  rm -f "$settings"
}
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

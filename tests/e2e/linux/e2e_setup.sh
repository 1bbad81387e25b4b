# The one set-up of the Linux end-to-end fragments; sourced by run_e2e.sh
# before any fragment. A fragment uses from outside itself only what is
# listed here, and starts from a state it makes itself (its own
# configuration folders, its own program starts, its own recorders and
# windows), so that it runs alone as well as after the others.
#
# Set before sourcing (run_e2e.sh's arguments):
#   app server probe   the program, the information server, x11_probe
#   out                the output folder (screenshots, logs); made here, with
#                      hoopwright.log (the programs' stderr) emptied
# Provided:
#   here               this folder (the fragments and their helper scripts)
#   work               a scratch folder, removed at exit
#   pids               processes ended at exit: add each one started (pids+=($!))
#   DISPLAY            the stage's Xvfb (exported): no autorepeat, no reset
#   realtime           "chrt -f 10" where allowed, else nothing: a prefix for
#                      commands whose timing matters
#   base               the information server's address, serving records.json
#   expected_version   the version records.json serves
#   golden_default     the default dunk_config.json (tests/fixtures), and
#   crlf_default       its bytes as hex
#   app_pid, window    set by start_in: the running program and its window
# Functions:
#   wait_for, xvfb_start, check, check_that, pass, fail, checks_summary
#                      (scripts/lib.sh)
#   fresh_home DIR [FILE|none]
#                      a configuration folder of its own: DIR/TALMERIX made
#                      anew, holding FILE as dunk_config.json (default: the
#                      golden default), or nothing with "none"
#   start_in DIR       the program with XDG_CONFIG_HOME=DIR (stderr appended
#                      to $out/hoopwright.log; HOOPWRIGHT_INFO_SERVER from
#                      $base); waits for its window
#   close_and_wait DESCRIPTION
#                      closes $window; checks the exit code is 0
#   keys_now, keys_are KEYS
#                      the keys the X server holds down ("Shift_L r x")
#   start_recorder LOG NAME
#                      an independent key recorder (X RECORD) writing LOG,
#                      ended at exit; sets recorder_pid; fails NAME's check
#                      when it does not start
#   events_since LOG LINES
#                      the key events LOG holds after its first LINES lines,
#                      "down r|down Shift_L|..."
#   press_for KEY SECONDS
#                      holds a key as a player would
#   report SCENARIO WHILE_RUNNING AFTER_EXIT
#                      logs the keys down and keeps a row of the table that
#                      print_key_table prints at the end

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../../scripts/lib.sh"  # Xvfb, wait_for, check/pass/fail
mkdir -p "$out"
: >"$out/hoopwright.log"  # every start's stderr, this run's only
work=$(mktemp -d)
pids=()
app_pid=""
window=""

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

golden_default=$here/../../fixtures/default_dunk_config.json  # the defaults' exact bytes
crlf_default=$(od -An -tx1 "$golden_default" | tr -d ' \n')

fresh_home() {  # fresh_home DIR [FILE|none]
    rm -rf "$1"
    mkdir -p "$1/TALMERIX"
    [ "${2:-}" = none ] || cp "${2:-$golden_default}" "$1/TALMERIX/dunk_config.json"
}

keys_now() { "$probe" keys-down | LC_ALL=C sort | paste -sd' '; }
keys_are() { [ "$(keys_now)" = "$1" ]; }
start_recorder() {  # start_recorder LOG NAME: sets recorder_pid
    "$probe" record >"$1" 2>&1 &
    recorder_pid=$!
    pids+=($recorder_pid)
    wait_for 5 grep -qs recording "$1" || fail "$2: the recorder did not start"
}
events_since() { tail -n +$(($2 + 1)) "$1" | grep -E ' (down|up) ' | cut -d' ' -f2- | paste -sd'|'; }
key_rows=()
report() {  # report SCENARIO WHILE_RUNNING AFTER_EXIT: logs the keys down, keeps a table row
    echo "keys down after $1: ${3:-none}"
    key_rows+=("$1|${2:-none}|${3:-none}")
}
print_key_table() {
    [ ${#key_rows[@]} -gt 0 ] || return 0
    echo "== keys left down (X server key map)"
    printf '  %-50s | %-28s | %s\n' scenario "while running" "after exit"
    local row
    for row in "${key_rows[@]}"; do
        IFS='|' read -r a b c <<<"$row"
        printf '  %-50s | %-28s | %s\n' "$a" "$b" "$c"
    done
}

start_in() {  # start_in CONFIG_HOME: starts the program, waits for its window; sets app_pid and window
    XDG_CONFIG_HOME="$1" HOOPWRIGHT_INFO_SERVER="$base" "$app" 2>>"$out/hoopwright.log" &
    app_pid=$!
    pids+=($app_pid)
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Hoopwright - ' 2>/dev/null | head -n1)
}
close_and_wait() {  # close_and_wait DESCRIPTION: closes the window; checks the exit code
    "$probe" close "$window"
    if wait_for 10 sh -c "! kill -0 $app_pid 2>/dev/null"; then
        wait "$app_pid"; check "$1: closing the window exits 0" 0 $?
    else
        fail "$1: program still running after close"; kill "$app_pid"
    fi
}

# --- virtual X server (it picks a free display number itself). No
# autorepeat: the checks compare exact event sequences, and on a busy machine
# a key the tool holds can outlast the repeat delay. No reset when the last
# client leaves: a reset lets go of every key and would hide one left down.
# The X server and the keys held for a set time run at real-time priority
# where allowed (as in the benches): on a loaded machine a switch key held
# 100 ms could otherwise stay down past the tool's 200 ms switch pause.
realtime=()
chrt -f 10 true 2>/dev/null && realtime=(chrt -f 10)
press_for() {  # press_for KEY SECONDS: holds a key as a player would
    # One xdotool run: starting a second one can take longer than the hold.
    "${realtime[@]}" xdotool keydown "$1" sleep "$2" keyup "$1"
}
XVFB_LOG=$out/xvfb.log XVFB_WRAPPER="${realtime[*]}" xvfb_start -screen 0 1024x768x24 -r -noreset \
    || { echo "FAIL: Xvfb did not start"; exit 1; }
pids+=("$xvfb_pid")
export DISPLAY=$xvfb_display
echo "display $DISPLAY"

# --- information server on a free port, with this suite's record
"$server" --port 0 --records "$here/records.json" >"$work/server.out" 2>"$out/server.log" &
pids+=($!)
wait_for 10 grep -qs 'listening on' "$work/server.out" || { echo "FAIL: info server did not start"; exit 1; }
base=$(sed -n 's/^listening on //p' "$work/server.out")
expected_version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$here/records.json")

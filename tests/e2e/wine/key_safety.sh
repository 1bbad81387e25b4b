# Key safety of hoopwright.exe: the window closed while R is held, the tool
# switched off (F1) while R is held. Sourced by run.sh; uses from
# e2e_setup.sh: helpers, out, closed_port, config, fresh_config, start_app,
# wait_window, close_and_wait, keys_down, keys_are, wait_keys, report,
# check_that. Starts from the default file (R the shortcut, the tool on).

fresh_config
echo "== run 5: key safety - window closed while R is held"
# The user's R goes down and stays down (key_state press/release) until the
# program has exited: the tool must let go of Shift and X on its way out.
start_app held "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "window appeared" test -n "$win"
wine "$helpers/key_state.exe" press 82
wait_keys "Shift R X" || true
running=$(keys_down)
check_that "R held: Shift and X down (GetAsyncKeyState)" test "$running" = "Shift R X"
close_and_wait held
check_that "WM_CLOSE while R held ends the program with exit code 0" test "$(cat "$out/held.exit")" = 0
after=$(keys_down)
report "window closed while R held" "$running" "$after"
check_that "closed while R held: only the user's R is down after exit" test "$after" = "R"
wine "$helpers/key_state.exe" release 82
check_that "closed while R held: nothing down once R is let go" keys_are ""

echo "== run 6: key safety - tool switched off (F1) while R is held"
# Switched off while R is held, the tool lets go of Shift and X at once; R let
# go and the exit send nothing more.
start_app switched "http://127.0.0.1:$closed_port"
win=$(wait_window)
check_that "window appeared" test -n "$win"
wine "$helpers/key_state.exe" press 82
wait_keys "Shift R X" || true
wine "$helpers/key_holder.exe" 112 50  # one switch: shorter than its 200 ms pause
for _ in $(seq 30); do grep -q '"tool_enabled": false' "$config" && break; sleep 0.1; done
check_that "F1 switches the tool off (saved)" grep -q '"tool_enabled": false' "$config"
wait_keys "R" || true
switched=$(keys_down)
check_that "switched off while R held: Shift and X let go at once, only R down" test "$switched" = "R"
wine "$helpers/key_state.exe" release 82
sleep 0.3  # many monitor passes and watcher polls
running=$(keys_down)
check_that "switched off, R let go: nothing down while running" test -z "$running"
close_and_wait switched
check_that "WM_CLOSE ends the switched-off program with exit code 0" test "$(cat "$out/switched.exit")" = 0
after=$(keys_down)
report "F1 switched the tool off while R held, R let go" "$switched; R up: $running" "$after"
check_that "switched off while R held: no key down after exit" test -z "$after"

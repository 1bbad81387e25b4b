# Shared by the wine scripts (source it): a prefix and a virtual display for
# running the cross-built exes.
#   hw_wine_env             WINEDEBUG, no Mono/Gecko prompts in a fresh prefix
#   hw_wine_prefix_ensure   creates $WINEPREFIX once (locked against parallel runs)
#   hw_xvfb_start / _stop   a private Xvfb; exports DISPLAY

hw_wine_env() {
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINEARCH=win64
}

hw_wine_prefix_ensure() {
  : "${WINEPREFIX:?}"
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wine wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
}

hw_xvfb_pid=""
hw_xvfb_start() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$fifo" >/dev/null 2>&1 &
  hw_xvfb_pid=$!
  local n
  read -r -t 20 n <"$fifo" || { rm -f "$fifo"; echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$n"
}

hw_xvfb_stop() {
  if [ -n "$hw_xvfb_pid" ]; then
    kill "$hw_xvfb_pid" 2>/dev/null || true
    wait "$hw_xvfb_pid" 2>/dev/null || true
    hw_xvfb_pid=""
  fi
}

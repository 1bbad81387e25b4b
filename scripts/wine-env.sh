# Shared by the wine scripts (source it): a prefix and a virtual display for
# running the cross-built exes.
#   hw_wine_env             WINEDEBUG, no Mono/Gecko prompts in a fresh prefix
#   hw_wine_prefix_ensure   creates $WINEPREFIX once (locked against parallel runs)
#   hw_xvfb_start / _stop   a private Xvfb (scripts/lib.sh); exports DISPLAY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
  xvfb_start || return 1
  hw_xvfb_pid=$xvfb_pid
  export DISPLAY=$xvfb_display
}

hw_xvfb_stop() {
  xvfb_stop "$hw_xvfb_pid"
  hw_xvfb_pid=""
}

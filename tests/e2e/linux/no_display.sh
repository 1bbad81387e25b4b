# Without a usable display the program ends with exit code 1, after its
# start-up pause. Sourced by run_e2e.sh; uses from e2e_setup.sh: app, base,
# out, work, fresh_home, check.

no_display_home="$work/no-display"
fresh_home "$no_display_home"
XDG_CONFIG_HOME="$no_display_home" HOOPWRIGHT_INFO_SERVER="$base" env -u DISPLAY "$app" 2>>"$out/hoopwright.log"
check "no display exits 1" 1 $?
XDG_CONFIG_HOME="$no_display_home" HOOPWRIGHT_INFO_SERVER="$base" DISPLAY=:4095 "$app" 2>>"$out/hoopwright.log"
check "unreachable display exits 1" 1 $?

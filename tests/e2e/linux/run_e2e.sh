#!/usr/bin/env bash
# End-to-end check of the Linux program on its own virtual X server, with the
# real information server and an independent key recorder (X RECORD).
#
# usage: run_e2e.sh HOOPWRIGHT INFO_SERVER X11_PROBE [OUT_DIR [FRAGMENT...]]
# OUT_DIR receives the screenshots, the recorders' logs and the program's
# stderr. The set-up (e2e_setup.sh) runs first, then the named fragments
# (FRAGMENT.sh here) in the order below, whatever order they are named in;
# without names, all of them. Each fragment sets up its own state, so any
# one runs alone. Exit status 0 when every check passed.
set -u
app=$1 server=$2 probe=$3
out=${4:-$(mktemp -d)}
shift $(($# < 4 ? $# : 4))
fragments=(x11_backend first_start key_safety cues_and_focus window_manager_gone player_timing
    single_instance x_server_gone update_line tray builtin_font renderer_process no_display)
chosen=()
for name in "$@"; do
    case " ${fragments[*]} " in
        *" $name "*) ;;
        *) echo "unknown fragment '$name' (fragments: ${fragments[*]})"; exit 2 ;;
    esac
done
for name in "${fragments[@]}"; do
    case " $* " in *" $name "*) chosen+=("$name") ;; esac
done
[ $# -gt 0 ] || chosen=("${fragments[@]}")

. "$(cd "$(dirname "$0")" && pwd)/e2e_setup.sh"
[ $# -eq 0 ] || echo "fragments: ${chosen[*]}"
for name in "${chosen[@]}"; do
    . "$here/$name.sh"
done

print_key_table
echo "output in $out"
checks_summary

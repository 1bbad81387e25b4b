#!/usr/bin/env bash
# End-to-end run of hoopwright.exe under wine on a private Xvfb, with a fresh
# prefix and the real information server on 127.0.0.1.
# Usage: [E2E_ONLY="FRAGMENT..."] tests/e2e/wine/run.sh [mingw build dir] [native build dir]
#   (defaults build/mingw and build/native; the native one holds the server)
# Leaves its logs, the key-event records and a screenshot in
# <mingw build dir>/e2e-wine/. Exits non-zero when a check fails.
# The set-up (e2e_setup.sh) runs first, then the fragments (FRAGMENT.sh
# here) in the order below; E2E_ONLY (space- or comma-separated) runs only
# those it names, still in that order. Each fragment sets up its own state,
# so any one runs alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fragments=(first_start start_failures key_safety single_instance tray fonts)
only_list=${E2E_ONLY:-}
read -r -a only <<<"${only_list//,/ }"
chosen=()
for name in ${only[@]+"${only[@]}"}; do
  case " ${fragments[*]} " in
    *" $name "*) ;;
    *) echo "unknown fragment '$name' (fragments: ${fragments[*]})"; exit 2 ;;
  esac
done
for name in "${fragments[@]}"; do
  case " ${only[*]-} " in *" $name "*) chosen+=("$name") ;; esac
done
[ ${#only[@]} -gt 0 ] || chosen=("${fragments[@]}")

mingw=$(cd "${1:-$here/../../../build/mingw}" && pwd)
native=$(cd "${2:-$here/../../../build/native}" && pwd)
. "$here/e2e_setup.sh"
[ ${#only[@]} -eq 0 ] || echo "== fragments: ${chosen[*]}"
for name in "${chosen[@]}"; do
  . "$here/$name.sh"
done

print_key_table
echo
if [ "$failures" -eq 0 ]; then echo "e2e-wine: all checks passed"; else echo "e2e-wine: $failures check(s) failed"; fi
[ "$failures" -eq 0 ]

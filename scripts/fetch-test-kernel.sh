#!/usr/bin/env bash
# Fetches the kernel the kernel-backend test boots under QEMU: Debian's
# current amd64 image package, downloaded (not installed: its hooks would
# touch this machine's boot set-up) and unpacked into <dir>, of which only
# the kernel itself and the input modules the test loads are kept.
# Usage: scripts/fetch-test-kernel.sh <dir>
# Leaves <dir>/vmlinuz, <dir>/modules/*.ko (uncompressed, in load order in
# <dir>/modules/order) and <dir>/version. A second run with the same
# package version does nothing.
set -euo pipefail
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
image=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)
[ -n "$image" ] || { echo "fetch-test-kernel: no linux-image-*-amd64 behind linux-image-amd64" >&2; exit 1; }
version=$(apt-cache policy "$image" | sed -n 's/^ *Candidate: //p')
if [ -f "$dir/version" ] && [ "$(cat "$dir/version")" = "$image $version" ] && [ -f "$dir/vmlinuz" ]; then
  exit 0
fi
work=$(mktemp -d)
# Root fetches as root into its own temporary folder (apt would otherwise
# try its unprivileged user, who cannot write there).
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
trap 'rm -rf "$work"' EXIT
echo "== downloading $image $version (unpacked into ${dir#"$PWD"/}, not installed)"
(cd "$work" && apt-get download -qq "${sandbox[@]}" "$image=$version")
dpkg-deb -x "$work"/*.deb "$work/root"
rm -rf "$dir/modules" && mkdir -p "$dir/modules"
cp "$work"/root/boot/vmlinuz-* "$dir/vmlinuz"
moddir=$(echo "$work"/root/lib/modules/*)
# The modules the test needs and, first, what each depends on (the
# package has no modules.dep, depmod makes it at install: each module's own
# "depends=" field says the same).
order=()
module_path() {  # module_path <name>: its file under moddir, "" when there is none
  (cd "$moddir" && find kernel \( -name "$1.ko" -o -name "$1.ko.xz" -o -name "$1.ko.zst" \) -print) | head -n1
}
module_depends() {  # module_depends <file>: the names it depends on
  local file=$moddir/$1
  case $file in
    *.xz) xz -dc "$file" ;;
    *.zst) zstd -qdc "$file" ;;
    *) cat "$file" ;;
  esac | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' '
}
add_module() {  # add_module <name>
  local name=$1 path dep
  for seen in "${order[@]}"; do [ "$(basename "${seen%%.ko*}")" = "$name" ] && return 0; done
  path=$(module_path "$name")
  if [ -z "$path" ]; then
    # Built in: nothing to load.
    grep -qE "/$name\.ko$" "$moddir/modules.builtin" || { echo "fetch-test-kernel: $name is neither a module nor built in" >&2; exit 1; }
    return 0
  fi
  for dep in $(module_depends "$path"); do add_module "$dep"; done
  order+=("$path")
}
for name in uinput evdev; do add_module "$name"; done
: >"$dir/modules/order"
for mod in "${order[@]}"; do
  base=$(basename "$mod")
  case $base in
    *.xz) xz -dc "$moddir/$mod" >"$dir/modules/${base%.xz}"; base=${base%.xz} ;;
    *.zst) zstd -qdc "$moddir/$mod" >"$dir/modules/${base%.zst}"; base=${base%.zst} ;;
    *) cp "$moddir/$mod" "$dir/modules/$base" ;;
  esac
  echo "$base" >>"$dir/modules/order"
done
echo "$image $version" >"$dir/version"
echo "== test kernel: $(cat "$dir/version"), modules: $(tr '\n' ' ' <"$dir/modules/order")"

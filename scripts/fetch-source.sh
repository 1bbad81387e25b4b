#!/usr/bin/env bash
# Downloads and unpacks one Debian source package without any change to the
# system's package sources: apt reads a private source list and keeps its
# indexes under .deps/apt/<suite>/. Needs no root (apt-get and dpkg-source
# only write below .deps and the work folder).
# Usage: scripts/fetch-source.sh <suite> <work folder> <package>[=<version>]...
#   Tries each package spec in turn (a pinned version first, say); the files
#   land in <work folder>, the unpacked tree in <work folder>/src.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
suite=$1 work=$2
shift 2

# The deb-src entry comes from the machine's own configured Debian mirror,
# with the same signing key setting.
configured=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
             | grep -v '^[[:space:]]*#' || true)
mirror=$(grep -oE 'https?://[^ ]*/debian/?' <<<"$configured" | grep -v security | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
key=$(grep -m1 '^Signed-By:' <<<"$configured" | sed 's/^Signed-By:[[:space:]]*//' || true)
[ -n "$key" ] && [ -f "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
opts=""
[ -f "$key" ] && opts="[signed-by=$key] "

apt_dir="$here/.deps/apt/$suite"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache"
echo "deb-src $opts$mirror $suite main" >"$apt_dir/sources.list"
apt_private=(-qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
apt-get "${apt_private[@]}" update

rm -rf "$work" && mkdir -p "$work"
cd "$work"
for spec in "$@"; do
  apt-get "${apt_private[@]}" source --download-only "$spec" >/dev/null 2>&1 && break
done
ls ./*.dsc >/dev/null 2>&1 || { echo "fetch-source: none of $* found in $suite" >&2; exit 1; }
dpkg-source -x --no-check ./*.dsc src >/dev/null

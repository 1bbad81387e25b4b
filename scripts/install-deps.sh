#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, idempotently.
# Usage: scripts/install-deps.sh [native|all|bench]
#   native: compilers, libraries, Xvfb and tools for the Linux build and its tests
#   all:    native + mingw-w64, wine and the cross-built libraries for hoopwright.exe
#   bench:  native + the benchmark's peers and plotting (bench/run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
deps="$here/.deps"
mkdir -p "$deps"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

native_pkgs=(build-essential cmake ninja-build pkg-config dpkg-dev
  libgtest-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libglfw3-dev libgl-dev libxtst-dev libxi-dev libx11-dev libfontconfig-dev libxdamage-dev
  xvfb xdotool x11-utils imagemagick fonts-noto-cjk python3
  clang-14 libclang-rt-14-dev wrk
  libpulse-dev pulseaudio pulseaudio-utils openbox)  # sound cues; audio and focus e2e checks
cross_pkgs=(mingw-w64 wine wine64)
bench_pkgs=(xbindkeys openbox python3-matplotlib stress-ng)  # bench/run.sh: peers, minimising, plots, CPU load

need=()
want=("${native_pkgs[@]}")
[ "$what" = all ] && want+=("${cross_pkgs[@]}")
[ "$what" = bench ] && want+=("${bench_pkgs[@]}")
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Dear ImGui 1.92.2b: Debian ships it as a source package in unstable only.
# The deb-src entry is derived from the machine's own configured Debian mirror.
if [ ! -f "$deps/imgui/imgui.h" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
           | grep -v '^[[:space:]]*#' | grep -oE 'https?://[^ ]*/debian/?' | grep -v security | head -n1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  list=/etc/apt/sources.list.d/hoopwright-src.list
  if [ ! -f "$list" ]; then
    echo "deb-src $mirror unstable main" | $SUDO tee "$list" >/dev/null
    $SUDO apt-get update -qq
  fi
  rm -rf "$deps/imgui-src" && mkdir -p "$deps/imgui-src"
  (cd "$deps/imgui-src" && apt-get source -qq --download-only imgui=1.92.2b* >/dev/null 2>&1 \
     || apt-get source -qq --download-only imgui >/dev/null)
  (cd "$deps/imgui-src" && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  rm -rf "$deps/imgui" && mv "$deps/imgui-src/src" "$deps/imgui"
  grep -q 'IMGUI_VERSION ' "$deps/imgui/imgui.h" && grep 'define IMGUI_VERSION ' "$deps/imgui/imgui.h"
fi

if [ "$what" = all ]; then
  "$here/scripts/build-mingw-deps.sh"
fi

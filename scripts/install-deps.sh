#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, idempotently.
# Usage: scripts/install-deps.sh [run|native|all|bench|kernel]
#   run:    only what building and running the tool needs (./dev run): the
#           compiler, the libraries, a virtual X server when there is no
#           display, the Chinese font and the subsetter the build makes the
#           program's own font with
#   native: compilers, libraries, Xvfb and tools for the Linux build and its tests
#   all:    native + mingw-w64, wine and the cross-built libraries for hoopwright.exe
#   bench:  native + the benchmark's peers and plotting (bench/run.sh)
#   kernel: native + what the kernel backend's test boots (QEMU, a static busybox
#           and Debian's kernel, unpacked into build/kernel-vm/, never installed)
# Source packages are fetched through a private apt configuration
# (scripts/fetch-source.sh): the system's package sources stay as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
deps="$here/.deps"
mkdir -p "$deps"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The program and its information server (the benchmark tools configure
# with them, hence libxdamage-dev).
run_pkgs=(g++ cmake ninja-build pkg-config python3  # python3 draws the window icon at build time
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libglfw3-dev libgl-dev libxtst-dev libxi-dev libx11-dev libfontconfig-dev libxdamage-dev
  libxrandr-dev  # the GLFW window's X id (glfw3native.h), for the renderer process
  libpulse-dev  # sound cues
  libevdev-dev  # the kernel input backend: keyboards' evdev devices, a uinput keyboard
  libsystemd-dev  # sd-bus: the notification-area item over D-Bus (StatusNotifierItem)
  python3 python3-fonttools fonts-noto-cjk)  # the font built into the program, made from Noto Sans CJK SC
native_pkgs=("${run_pkgs[@]}" build-essential dpkg-dev
  libgtest-dev
  xvfb xdotool x11-utils imagemagick
  clang-14 libclang-rt-14-dev wrk
  desktop-file-utils  # the .deb's desktop entry (./dev dist and its checks)
  iproute2  # ss: whose X server listens on a display (the ./dev run checks)
  unzip  # the zip's names as Info-ZIP's unzip reads them (the dist checks)
  tesseract-ocr tesseract-ocr-chi-sim  # the e2e stages read the panel's Chinese in screenshots
  pulseaudio pulseaudio-utils openbox  # audio and focus e2e checks
  dbus-daemon python3-dbus python3-gi)  # a private session bus and a test watcher of the notification-area item
cross_pkgs=(mingw-w64 wine wine64)
kernel_pkgs=(qemu-system-x86 busybox-static)  # ./dev test kernel boots a VM
bench_pkgs=(xbindkeys openbox python3-matplotlib stress-ng python3-tk)  # bench/run.sh, rest.sh: peers, minimising, plots, CPU load, a covering window

# Earlier versions of these scripts added deb-src entries to the system's
# sources to fetch the two source packages; they are no longer needed.
for list in /etc/apt/sources.list.d/hoopwright-src.list /etc/apt/sources.list.d/hoopwright-src-bookworm.list; do
  if [ -f "$list" ]; then
    echo "== removing $list (source packages now come through a private apt configuration)"
    $SUDO rm -f "$list"
    dropped=1
  fi
done
# The system's indexes as they were without those entries.
[ -z "${dropped:-}" ] || $SUDO apt-get update -qq

need=()
if [ "$what" = run ]; then
  want=("${run_pkgs[@]}")
  [ -n "${DISPLAY:-}" ] || want+=(xvfb)
  # Unpacking the GUI library's source package, once.
  [ -f "$deps/imgui/imgui.h" ] || want+=(dpkg-dev)
else
  want=("${native_pkgs[@]}")
fi
[ "$what" = all ] && want+=("${cross_pkgs[@]}")
[ "$what" = bench ] && want+=("${bench_pkgs[@]}")
[ "$what" = kernel ] && want+=("${kernel_pkgs[@]}")
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Dear ImGui 1.92.2b: Debian ships it as a source package in unstable only.
if [ ! -f "$deps/imgui/imgui.h" ]; then
  "$here/scripts/fetch-source.sh" unstable "$deps/imgui-src" 'imgui=1.92.2b*' imgui
  rm -rf "$deps/imgui" && mv "$deps/imgui-src/src" "$deps/imgui"
  grep -q 'IMGUI_VERSION ' "$deps/imgui/imgui.h" && grep 'define IMGUI_VERSION ' "$deps/imgui/imgui.h"
fi

if [ "$what" = all ]; then
  "$here/scripts/build-mingw-deps.sh"
fi

# The test VM's kernel: Debian's, whose uinput and evdev are modules. Its
# package is only downloaded and unpacked here; installing it would run its
# hooks on this machine's boot set-up.
if [ "$what" = kernel ]; then
  "$here/scripts/fetch-test-kernel.sh" "$here/build/kernel-vm"
fi

#!/usr/bin/env bash
# ./dev dist: builds the programs as shipped and writes to dist/
#   hoopwright-<label>-windows-x64.zip  one folder hoopwright-<label>/ with
#       hoopwright.exe, 使用说明.txt, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt
#   hoopwright_<deb version>_amd64.deb  /usr/bin/hoopwright, desktop entry, icons,
#                                       the Chinese guide in /usr/share/doc/hoopwright/
#   SHA256SUMS                          of both
# <version> is the CMake project version; it must agree with every other
# place that names it (scripts/check-versions.sh), or nothing is built.
# A release names its server (HOOPWRIGHT_DIST_SERVER): <label> is then the
# version. Without one (or with a server on this machine) the programs ask
# 127.0.0.1, which no player runs: a local build, <label> "<version>-local",
# .deb version "<version>~local" (below the release), and the options popup
# says so too. The same sources give the same
# bytes: clean build folders (build/dist-windows, build/dist-linux), the
# HOOPWRIGHT_DIST build (stripped, no build paths, no link time stamp),
# SOURCE_DATE_EPOCH from the last commit for every time stamp, fixed entry
# order and attributes in both archives.
# Fails when an artifact breaks a rule: an exe import outside
# packaging/windows/dll-allowlist.txt, symbols left in a program, a missing or
# wrong version resource, a desktop entry desktop-file-validate rejects, a
# linked library no Depends package provides.
# Environment: HOOPWRIGHT_DIST_SERVER  the information server's base address
#              built into both programs (default: the CMake default, which
#              makes a local build)
#              SOURCE_DATE_EPOCH        overrides the last commit's time
#              HOOPWRIGHT_DIST_BUILD    where the build folders go (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
umask 022

fail() { echo "dist: $*" >&2; exit 1; }
trap 'echo "dist: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) \
    || fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
# Archives record the tree as it is; say so when that is not the commit.
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "dist: note: uncommitted changes are built in (time stamps are the last commit's)"
fi

scripts/check-versions.sh "$root" >/dev/null || fail "the versions disagree (above): nothing built"

cmake_args=(-DCMAKE_BUILD_TYPE=Release -DHOOPWRIGHT_DIST=ON -DHOOPWRIGHT_BUILD_TESTS=OFF)
[ -z "${HOOPWRIGHT_DIST_SERVER:-}" ] || cmake_args+=("-DHOOPWRIGHT_INFO_SERVER=$HOOPWRIGHT_DIST_SERVER")

build() {  # build <dir> [cmake args...]: configure from scratch, then the program alone
  local dir=$1; shift
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  cmake -S "$root" -B "$dir" -G Ninja "${cmake_args[@]}" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j"$jobs" hoopwright >"$dir.build.log" 2>&1 || { tail -n 40 "$dir.build.log"; return 1; }
}

builds=$(realpath -m "${HOOPWRIGHT_DIST_BUILD:-build}")
echo "== building hoopwright.exe (mingw-w64, Release)"
build "$builds/dist-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake"
echo "== building hoopwright (Linux, Release)"
build "$builds/dist-linux"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/dist-linux/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $builds/dist-linux/CMakeCache.txt"
server=$(sed -n 's/^HOOPWRIGHT_INFO_SERVER:STRING=//p' "$builds/dist-linux/CMakeCache.txt")
local_build=$(sed -n 's/^HOOPWRIGHT_LOCAL_BUILD:INTERNAL=//p' "$builds/dist-linux/CMakeCache.txt")
case $local_build in
  ON) label="$version-local" deb_version="$version~local"
      echo "dist: a LOCAL build: no HOOPWRIGHT_DIST_SERVER (or one on this machine), so both programs ask"
      echo "      $server, where no player runs an information server: their title and announcement"
      echo "      stay empty. Its files say \"local\"; for a release, name the server:"
      echo "      HOOPWRIGHT_DIST_SERVER=https://<your server> ./dev dist" ;;
  OFF) label=$version deb_version=$version
       echo "dist: a release for the information server $server" ;;
  *) fail "no HOOPWRIGHT_LOCAL_BUILD in $builds/dist-linux/CMakeCache.txt" ;;
esac
exe=$builds/dist-windows/src/app/hoopwright.exe
elf=$builds/dist-linux/src/app/hoopwright

stage=$builds/dist-stage
rm -rf "$stage" dist
mkdir -p "$stage" dist

# --- the exe: system DLLs only, stripped, its version resource and icon
allowed=$(sed 's/#.*//' packaging/windows/dll-allowlist.txt | tr -d ' ' | grep -v '^$' | tr 'A-Z' 'a-z' | sort)
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
unexpected=$(comm -13 <(echo "$allowed") <(echo "$imports"))
[ -z "$unexpected" ] || fail "hoopwright.exe imports DLLs outside packaging/windows/dll-allowlist.txt: $(echo $unexpected)"
# (Outputs read whole: a grep -q that stops early would break the pipe.)
grep -q 'no symbols' <<<"$(x86_64-w64-mingw32-nm "$exe" 2>&1)" || fail "hoopwright.exe has a symbol table (not stripped)"
! grep -q '\.debug' <<<"$(x86_64-w64-mingw32-objdump -h "$exe")" || fail "hoopwright.exe has debug sections"
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" '"FileDescription", "Hoopwright"'; do
  grep -qF "VALUE $value" <<<"$resources" || fail "hoopwright.exe's version resource lacks $value"
done
grep -q 'RT_GROUP_ICON' <<<"$resources" || fail "hoopwright.exe has no icon"

# --- the Linux program: stripped
! grep -qE '\.symtab|\.debug' <<<"$(readelf -S "$elf")" || fail "hoopwright (Linux) is not stripped"

# --- the zip. Texts for Windows: UTF-8 with a byte-order mark (so Notepad
# never guesses the code page) and CR LF.
windows_text() {  # windows_text <source> <target>
  # A local build's texts name it so (and the zip's name as it is).
  { printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$label/g" -e 's/$/\r/' "$1"; } >"$2"
}
notices() {  # notices <title> <notice files...>: the third-party notices on stdout
  echo "Third-party notices for $1"
  echo
  echo "Hoopwright $version contains or links the libraries below. Each is"
  echo "listed with the licence text it requires to be passed on."
  local f
  for f in "${@:2}"; do
    printf '\n\n==============================================================================\n\n'
    cat "$f"
  done
}
zdir="$stage/hoopwright-$label"
mkdir -p "$zdir"
cp "$exe" "$zdir/hoopwright.exe"
windows_text packaging/windows/使用说明.txt "$zdir/使用说明.txt"
windows_text packaging/windows/README.txt "$zdir/README.txt"
windows_text LICENSE "$zdir/LICENSE.txt"
notices "hoopwright.exe" packaging/notices/{dear-imgui,nlohmann-json,curl,noto-sans-cjk,mingw-w64,gcc-runtime}.txt >"$stage/notices-windows.txt"
windows_text "$stage/notices-windows.txt" "$zdir/THIRD-PARTY-NOTICES.txt"
zip="hoopwright-$label-windows-x64.zip"
python3 packaging/make_zip.py "dist/$zip" "hoopwright-$label" \
  "$zdir"/{hoopwright.exe,使用说明.txt,README.txt,LICENSE.txt,THIRD-PARTY-NOTICES.txt}

# --- the .deb
deb_root="$stage/deb"
install -D -m 0755 "$elf" "$deb_root/usr/bin/hoopwright"
install -D -m 0644 packaging/linux/hoopwright.desktop "$deb_root/usr/share/applications/hoopwright.desktop"
# /dev/uinput for the logged-in player (the kernel input backend); read by
# udev at the next login. Reading keyboards stays the input group's.
install -D -m 0644 packaging/linux/60-hoopwright-uinput.rules "$deb_root/lib/udev/rules.d/60-hoopwright-uinput.rules"
desktop-file-validate "$deb_root/usr/share/applications/hoopwright.desktop" || fail "the desktop entry does not validate"
python3 packaging/make_icon.py --hicolor "$deb_root/usr/share/icons/hicolor"
# The same picture as the exe's: its 256 px image is this very PNG.
python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() not in open(sys.argv[2], "rb").read())' \
  "$deb_root/usr/share/icons/hicolor/256x256/apps/hoopwright.png" "$exe" \
  || fail "the exe's icon is not the picture packaging/make_icon.py draws (src/app/windows/hoopwright.ico out of date?)"

# Depends: the packages of the libraries the program links, as dpkg-shlibdeps
# finds them (it wants a debian/control beside it).
mkdir -p "$stage/shlibdeps/debian"
printf 'Source: hoopwright\n\nPackage: hoopwright\nArchitecture: amd64\n' >"$stage/shlibdeps/debian/control"
depends=$(cd "$stage/shlibdeps" && dpkg-shlibdeps -O "$elf" 2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/|.*//; s/ //g' | sort -u)
for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && path == "" {path = $NF} END {print path}')
  [ -n "$path" ] || fail "the linked library $soname is not on this system"
  # dpkg knows each file by the path its package gave it (/lib or /usr/lib).
  pkg=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
  pkg=${pkg%%:*}
  grep -qx "$pkg" <<<"$depends_names" || fail "$soname comes from '${pkg:-no package}', which Depends does not name ($depends)"
done

# The copyright file: our licence, what is compiled in, and the copyright
# files of the shared libraries it links (the runtime's own aside).
{
  echo "Hoopwright $version"
  echo
  cat LICENSE
  echo
  notices "the Linux program" packaging/notices/{dear-imgui,nlohmann-json,noto-sans-cjk}.txt
  for pkg in $depends_names; do
    case $pkg in libc6|libgcc-s1|libstdc++6) continue ;; esac
    printf '\n\n==============================================================================\n\n'
    echo "$pkg (shared library the program links; its Debian copyright file)"
    echo
    cat "/usr/share/doc/$pkg/copyright"
  done
  printf '\n\n==============================================================================\n\n'
  cat packaging/notices/gcc-runtime.txt
} >"$stage/copyright"
install -D -m 0644 "$stage/copyright" "$deb_root/usr/share/doc/hoopwright/copyright"
# The Chinese guide for Linux players: what differs on Linux first, then the
# Windows guide (UTF-8, LF).
{ cat packaging/linux/guide-preface.txt; sed "s/@VERSION@/$version/g" packaging/windows/使用说明.txt; } \
  >"$stage/guide-linux.txt"
install -D -m 0644 "$stage/guide-linux.txt" "$deb_root/usr/share/doc/hoopwright/使用说明.txt"

mkdir -p "$deb_root/DEBIAN"
installed_size=$(du -sck --apparent-size "$deb_root/usr" "$deb_root/lib" | tail -n1 | cut -f1)
cat >"$deb_root/DEBIAN/control" <<EOF
Package: hoopwright
Version: $deb_version
Architecture: amd64
Maintainer: Hoopwright developers
Installed-Size: $installed_size
Depends: $depends
Recommends: fonts-noto-cjk | fonts-wqy-microhei
Section: utils
Priority: optional
Description: one-key dunk helper for a basketball video game
 While the tool is on, holding its shortcut key (default R) holds the game's
 sprint key and plays the posterizing-dunk keys with exact timing: tap a
 special-direction key for 50 ms, wait 50 ms, hold the special-direction down
 key until the shortcut is let go. A small panel (Chinese) rebinds the keys,
 switches the tool and the dunk type, and saves every change at once.
 .
 On X11 it reads and sends keys through the X server (XTest, XInput2); on
 Wayland desktops and under gamescope (the Steam Deck) through the kernel's
 input devices: the keyboards' evdev devices read, one uinput virtual
 keyboard to send (the package's udev rule gives the logged-in user
 /dev/uinput; reading keyboards needs the input group:
 sudo usermod -aG input \$USER, then log in again). Games under Wine or
 Proton included. The panel needs a Chinese font to show its texts.
EOF
(cd "$deb_root" && find lib usr -type f | LC_ALL=C sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
find "$deb_root" -type d -exec chmod 0755 {} +
find "$deb_root" -type f ! -path '*/usr/bin/*' -exec chmod 0644 {} +
find "$deb_root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb="hoopwright_${deb_version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "dist/$deb" >/dev/null

(cd dist && sha256sum "$zip" "$deb" >SHA256SUMS)
echo "== dist/ (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
(cd dist && for f in "$zip" "$deb"; do printf '  %-40s %9d bytes\n' "$f" "$(stat -c %s "$f")"; done && sed 's/^/  /' SHA256SUMS)

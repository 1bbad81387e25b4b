#!/usr/bin/env bash
# The dist stage of ./dev test: what ./dev dist makes, as a publisher and a
# player get it.
#   0. ./dev dist refuses a checkout whose versions disagree, before building.
#   1. Two ./dev dist runs, each from clean build folders, the second from a
#      copy of the checkout in another folder, give the same SHA256SUMS;
#      without a server address they are a local build and say so in their
#      file names; neither program nor the cross-built libcurl holds a
#      folder's path (each run also makes its own checks: the exe's imports
#      against the allow-list, stripped programs, the version resource, the
#      icon, the desktop entry, Depends against the linked libraries).
#   2. The committed exe icons (the program's and the tray's "off" one) are what
#      packaging/make_icon.py draws.
#   3. The zip holds one folder with exactly the five files, named alike by
#      Python's zipfile and Info-ZIP's unzip (使用说明.txt); its texts are
#      for Windows (byte-order mark, CR LF, the version filled in).
#   4. hoopwright.exe alone in that folder, under a fresh Wine prefix on Xvfb:
#      its window shows, a held R gives the dunk (recorded by a low-level
#      keyboard hook), it closes with exit code 0, writes the default
#      configuration, and leaves nothing beside itself but imgui.ini.
#   5. The .deb unpacked into a temporary root: its desktop entry validates
#      and names the program in Chinese, the Chinese guide is there, its
#      program finds every library, shows its window on Xvfb (started from
#      another folder) and exits with 0 on SIGTERM, its imgui.ini in the
#      configuration folder.
# Logs and both runs' artifacts stay in build/dist-check/.
# DIST_RUNS=1 skips the second run (a quicker check while editing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/wine-env.sh"
cd "$root"

out="$root/build/dist-check"
rm -rf "$out"
mkdir -p "$out"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
started=$SECONDS
took() { echo "  ($(( SECONDS - started )) s so far)"; }

server_pid="" app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  hw_xvfb_stop
}
trap cleanup EXIT

# --- 0. one version everywhere, or no build
echo "== ./dev dist with a reference record that names another version"
scratch="$out/disagreeing-checkout"
mkdir -p "$scratch/scripts" "$scratch/server"
cp scripts/dist.sh scripts/check-versions.sh "$scratch/scripts/"
cp CMakeLists.txt vcpkg.json "$scratch/"
sed 's/"version": *"[^"]*"/"version": "9.9.9"/' server/records.json >"$scratch/server/records.json"
rc=0
SOURCE_DATE_EPOCH=0 "$scratch/scripts/dist.sh" >"$out/disagreeing.log" 2>&1 || rc=$?
check_that "it refuses (exit code $rc)" test "$rc" -ne 0
check_that "it names the record's version" grep -q "server/records.json (id 3) says '9.9.9'" "$out/disagreeing.log"
check_that "it built nothing" test ! -e "$scratch/build"
check_that "this checkout's versions agree" scripts/check-versions.sh

# --- 1. two runs from clean build folders, the second from a copy of the
# checkout in another folder (as a player who clones it elsewhere builds)
runs=${DIST_RUNS:-2}
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
other="$out/other-checkout"
for n in $(seq "$runs"); do
  from=$root
  if [ "$n" -ge 2 ]; then
    # The working tree as it is (tracked and new files, nothing ignored);
    # the dependency cache is shared, under the copy's own path.
    from=$other
    mkdir -p "$other"
    git ls-files -z --cached --others --exclude-standard | (cd "$root" && xargs -0 cp --parents -P -t "$other/")
    ln -s "$(realpath "$root/.deps")" "$other/.deps"
  fi
  echo "== ./dev dist, run $n of $runs (in $from)"
  if ! (cd "$from" && env -u HOOPWRIGHT_DIST_SERVER SOURCE_DATE_EPOCH=$epoch HOOPWRIGHT_SKIP_INSTALL=1 ./dev dist) >"$out/dist-$n.log" 2>&1; then
    cat "$out/dist-$n.log"
    echo "dist: ./dev dist failed (run $n)"
    exit 1
  fi
  sed -n '/^== dist/,$p' "$out/dist-$n.log"
  mkdir -p "$out/run$n"
  cp "$from"/dist/* "$out/run$n/"
  took
done
if [ "$runs" -ge 2 ]; then
  check_that "two runs from clean build folders in two checkouts give the same SHA256SUMS" \
    cmp "$out/run1/SHA256SUMS" "$out/run2/SHA256SUMS"
fi
# Neither program nor the cross-built library names a folder of this machine.
no_paths() {  # no_paths <file>: none of the checkout's, the copy's or the cache's folders in it
  python3 - "$1" "$root" "$other" "$(realpath "$root/.deps")" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
found = [p for p in sys.argv[2:] if p.encode() in data]
if found:
    print("   ", sys.argv[1], "names", found)
sys.exit(1 if found else 0)
EOF
}
check_that "hoopwright.exe names no folder of the build" no_paths build/dist-windows/src/app/hoopwright.exe
check_that "hoopwright (Linux) names no folder of the build" no_paths build/dist-linux/src/app/hoopwright
check_that "the cross-built libcurl names no folder of the build" no_paths .deps/mingw/curl/lib/libcurl.a
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dist-linux/CMakeCache.txt)
# No server address given: a local build, named so, and told why.
label="$version-local"
zip="dist/hoopwright-$label-windows-x64.zip"
deb="dist/hoopwright_${version}~local_amd64.deb"
check_that "the artifacts are named as a local build" test -f "$zip" -a -f "$deb"
check_that "./dev dist says why it is a local build" grep -q "a LOCAL build: no HOOPWRIGHT_DIST_SERVER" "$out/dist-1.log"
check_that "the .deb's version is below the release's" \
  bash -c '[ "$(dpkg-deb -f "$1" Version)" = "$2~local" ] && dpkg --compare-versions "$2~local" lt "$2"' _ "$deb" "$version"
check_that "SHA256SUMS covers the zip and the .deb" \
  bash -c 'cd dist && sha256sum --quiet -c SHA256SUMS && [ "$(cut -d" " -f3 SHA256SUMS | paste -sd" ")" = "$1 $2" ]' _ \
  "$(basename "$zip")" "$(basename "$deb")"

# --- 2. the exe's icon is the drawn one
python3 packaging/make_icon.py --ico "$out/drawn.ico"
check_that "src/app/windows/hoopwright.ico is what packaging/make_icon.py draws" cmp "$out/drawn.ico" src/app/windows/hoopwright.ico
check_that "src/app/windows/hoopwright.ico is what packaging/make_icon.py draws" cmp "$out/drawn.ico" src/app/windows/hoopwright.ico
python3 packaging/make_icon.py --ico-off "$out/drawn_off.ico"
check_that "src/app/windows/hoopwright_off.ico is what packaging/make_icon.py draws" cmp "$out/drawn_off.ico" src/app/windows/hoopwright_off.ico

# --- 3. the zip as a player unpacks it
player="$out/player"
mkdir -p "$player"
folder="hoopwright-$label"
expected="$folder/
$folder/hoopwright.exe
$folder/使用说明.txt
$folder/README.txt
$folder/LICENSE.txt
$folder/THIRD-PARTY-NOTICES.txt"
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
check_that "the zip holds one folder with exactly the five files, in order" test "$listing" = "$expected"
# Info-ZIP's unzip reads an MS-DOS maker's names in the DOS code page (the
# UTF-8 flag aside) and wrote 使用说明.txt garbled: it must list and unpack
# the same names as Python's zipfile.
check_that "unzip lists the same names" test "$(LC_ALL=C.UTF-8 unzip -Z1 "$zip")" = "$expected"
mkdir -p "$out/unzip"
check_that "unzip unpacks 使用说明.txt under its name" \
  bash -c 'cd "$1" && LC_ALL=C.UTF-8 unzip -q "$2" && test -s "$3/使用说明.txt" && test "$(ls "$3" | wc -l)" = 5' _ \
  "$out/unzip" "$root/$zip" "$folder"
check_that "every entry made by Unix; every name outside ASCII flagged UTF-8" python3 -c '
import sys, zipfile
sys.exit(any(i.create_system != 3 or (not i.filename.isascii() and not i.flag_bits & 0x800)
             for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$player"
windows_text_ok() {  # a byte-order mark, every line ending in CR LF, the version in, no placeholder left
  python3 - "$1" "$version" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
text = data[3:].decode("utf-8")
ok = (data.startswith(b"\xef\xbb\xbf") and text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
      and "@VERSION@" not in text)
sys.exit(0 if ok else 1)
EOF
}
for f in 使用说明.txt README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  check_that "$f: UTF-8 with a byte-order mark, CR LF, no placeholder" windows_text_ok "$player/$folder/$f"
done
check_that "使用说明.txt and README.txt name the version" grep -q "Hoopwright $version" "$player/$folder/使用说明.txt" "$player/$folder/README.txt"
for lib in "Dear ImGui" "nlohmann" "libcurl" "mingw-w64" "Omar Cornut" "Daniel Stenberg" "Noto Sans CJK SC" \
           "© 2014-2021 Adobe" "SIL OPEN FONT LICENSE Version 1.1"; do
  check_that "THIRD-PARTY-NOTICES.txt names $lib" grep -q "$lib" "$player/$folder/THIRD-PARTY-NOTICES.txt"
done
# The licence texts as the libraries' own sources on this machine give them.
contains_text() {  # contains_text <file> <text file>: the text's lines appear, in order, as a block
  python3 - "$1" "$2" <<'EOF'
import sys
norm = lambda s: "\n".join(l.rstrip() for l in s.replace("\r\n", "\n").lstrip("\ufeff").split("\n")).strip()
sys.exit(0 if norm(open(sys.argv[2], encoding="utf-8").read()) in norm(open(sys.argv[1], encoding="utf-8-sig").read()) else 1)
EOF
}
check_that "the notices carry Dear ImGui's LICENSE.txt" contains_text "$player/$folder/THIRD-PARTY-NOTICES.txt" .deps/imgui/LICENSE.txt
check_that "the notices carry libcurl's COPYING" contains_text "$player/$folder/THIRD-PARTY-NOTICES.txt" .deps/mingw/curl-src/src/COPYING
check_that "LICENSE.txt is the project's LICENSE" contains_text "$player/$folder/LICENSE.txt" LICENSE
took

# --- 4. the exe alone, fresh prefix, a dunk
echo "== hoopwright.exe from the unpacked folder, fresh Wine prefix"
helpers="$root/build/mingw/tests/e2e/wine"
if [ ! -f build/mingw/CMakeCache.txt ]; then
  mkdir -p build
  cmake -S "$root" -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-toolchain.cmake" >"$out/helpers.configure.log" 2>&1 \
    || { cat "$out/helpers.configure.log"; exit 1; }
fi
ninja -C build/mingw key_recorder key_holder close_window >"$out/helpers.build.log" 2>&1 \
  || { cat "$out/helpers.build.log"; exit 1; }

hw_xvfb_start
export WINEPREFIX="$out/prefix"
hw_wine_env
hw_wine_prefix_ensure
wineserver -p
wine cmd /c exit 0 >/dev/null 2>&1 </dev/null || true  # Wine's services, outside our pipes
took
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
app_dir="$player/$folder"
exe="$app_dir/hoopwright.exe"
# Started from its own folder, as a double-click does.
(cd "$app_dir" && HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" exec wine "$helpers/key_recorder.exe" \
   "$(winpath "$out/exe.keys")" "$(winpath "$out/exe.stderr")" "$(winpath "$exe")") >"$out/exe.recorder.log" 2>&1 &
app_pid=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --classname '^hoopwright\.exe$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
check_that "the window appeared" test -n "$win"
wine "$helpers/key_holder.exe" 82 1500  # the player holds R for 1.5 s
sleep 0.5
wine "$helpers/close_window.exe" Hoopwright || echo "  (no window to close)"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
check_that "closing the window ends it with exit code 0" test "$rc" = 0
check_that "key events: Enter tap, then Shift + Z tap + X held while R is down, all let go" \
  python3 "$root/tests/e2e/wine/check_keys.py" "$out/exe.keys" dunk
cp "$root/tests/fixtures/default_dunk_config.json" "$out/default_config.json"
check_that "C:\\TALMERIX\\dunk_config.json holds the defaults" cmp "$out/default_config.json" "$WINEPREFIX/drive_c/TALMERIX/dunk_config.json"
left=$(cd "$app_dir" && ls -A | LC_ALL=C sort | paste -sd' ')
echo "  in the program's folder after the run: $left"
check_that "nothing beside the program but its files and imgui.ini" \
  test "$left" = "$(printf '%s\n' LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt hoopwright.exe imgui.ini 使用说明.txt | LC_ALL=C sort | paste -sd' ')"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
took

# --- 5. the .deb's program on Xvfb
echo "== the .deb's program, unpacked into a temporary root"
deb_root="$out/deb-root"
dpkg-deb -x "$deb" "$deb_root"
check_that "the desktop entry validates" desktop-file-validate "$deb_root/usr/share/applications/hoopwright.desktop"
check_that "the icon is in the hicolor theme" test -s "$deb_root/usr/share/icons/hicolor/256x256/apps/hoopwright.png"
check_that "the desktop entry has Name[zh_CN] and Comment[zh_CN]" \
  bash -c 'grep -q "^Name\[zh_CN\]=." "$1" && grep -q "^Comment\[zh_CN\]=." "$1"' _ \
  "$deb_root/usr/share/applications/hoopwright.desktop"
check_that "the Chinese guide is in /usr/share/doc/hoopwright/" \
  bash -c 'grep -q "Hoopwright $2 使用说明" "$1" && grep -q "TALMERIX" "$1"' _ \
  "$deb_root/usr/share/doc/hoopwright/使用说明.txt" "$version"
check_that "every library the program links is found" bash -c '! ldd "$1" | grep -q "not found"' _ "$deb_root/usr/bin/hoopwright"
check_that "the udev rule gives the seat's user /dev/uinput, and nothing more" \
  test "$(grep -v '^#' "$deb_root/lib/udev/rules.d/60-hoopwright-uinput.rules")" = \
  'KERNEL=="uinput", SUBSYSTEM=="misc", OPTIONS+="static_node=uinput", TAG+="uaccess"'
check_that "Depends names libevdev (the kernel input backend)" \
  bash -c 'dpkg-deb -f "$1" Depends | grep -q "libevdev2"' _ "$deb"
mkdir -p "$out/linux-config" "$out/linux-cwd"
# Started from another folder, as a menu starts it from the home folder.
(cd "$out/linux-cwd" && XDG_CONFIG_HOME="$out/linux-config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
  exec "$deb_root/usr/bin/hoopwright") >"$out/linux.out" 2>"$out/linux.err" &
app_pid=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
check_that "the window appeared" test -n "$win"
kill -TERM "$app_pid" 2>/dev/null || true
rc=""
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || { rc=0; wait "$app_pid" || rc=$?; break; }
  sleep 0.1
done
[ -n "$rc" ] || { kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; rc=timeout; }
app_pid=""
check_that "SIGTERM ends it within 10 s with exit code 0 (got $rc)" test "$rc" = 0
check_that "it wrote the default configuration" cmp "$out/default_config.json" "$out/linux-config/TALMERIX/dunk_config.json"
check_that "imgui.ini went into the configuration folder, not the working folder" \
  bash -c 'test -s "$1/TALMERIX/imgui.ini" && test -z "$(ls -A "$2")"' _ "$out/linux-config" "$out/linux-cwd"
took

echo
checks_summary dist

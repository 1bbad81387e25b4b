#!/usr/bin/env bash
# The dist stage of ./dev test: what ./dev dist makes, as a publisher and a
# player get it.
#   0. ./dev dist refuses a checkout whose versions disagree, before building.
#   1. Two ./dev dist runs, each from clean build folders, give the same
#      SHA256SUMS; without a server address they are a local build and say
#      so in their file names (each run also makes its own checks: the exe's imports
#      against the allow-list, stripped programs, the version resource, the
#      icon, the desktop entry, Depends against the linked libraries).
#   2. The committed exe icon is what packaging/make_icon.py draws.
#   3. The zip holds one folder with exactly the five files; its texts are
#      for Windows (byte-order mark, CR LF, the version filled in).
#   4. hoopwright.exe alone in that folder, under a fresh Wine prefix on Xvfb:
#      its window shows, a held R gives the dunk (recorded by a low-level
#      keyboard hook), it closes with exit code 0, writes the default
#      configuration, and leaves nothing beside itself but imgui.ini.
#   5. The .deb unpacked into a temporary root: its desktop entry validates,
#      its program finds every library, shows its window on Xvfb and exits
#      with 0 on SIGTERM.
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
failures=0
check() {  # check <description> <command...>
  if "${@:2}"; then echo "  ok: $1"; else echo "  FAIL: $1"; failures=$((failures + 1)); fi
}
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
check "it refuses (exit code $rc)" test "$rc" -ne 0
check "it names the record's version" grep -q "server/records.json (id 3) says '9.9.9'" "$out/disagreeing.log"
check "it built nothing" test ! -e "$scratch/build"
check "this checkout's versions agree" scripts/check-versions.sh

# --- 1. two runs from clean build folders
runs=${DIST_RUNS:-2}
for n in $(seq "$runs"); do
  echo "== ./dev dist, run $n of $runs"
  if ! env -u HOOPWRIGHT_DIST_SERVER HOOPWRIGHT_SKIP_INSTALL=1 ./dev dist >"$out/dist-$n.log" 2>&1; then
    cat "$out/dist-$n.log"
    echo "dist: ./dev dist failed (run $n)"
    exit 1
  fi
  sed -n '/^== dist/,$p' "$out/dist-$n.log"
  mkdir -p "$out/run$n"
  cp dist/* "$out/run$n/"
  took
done
if [ "$runs" -ge 2 ]; then
  check "two runs from clean build folders give the same SHA256SUMS" cmp "$out/run1/SHA256SUMS" "$out/run2/SHA256SUMS"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dist-linux/CMakeCache.txt)
# No server address given: a local build, named so, and told why.
label="$version-local"
zip="dist/hoopwright-$label-windows-x64.zip"
deb="dist/hoopwright_${version}~local_amd64.deb"
check "the artifacts are named as a local build" test -f "$zip" -a -f "$deb"
check "./dev dist says why it is a local build" grep -q "a LOCAL build: no HOOPWRIGHT_DIST_SERVER" "$out/dist-1.log"
check "the .deb's version is below the release's" \
  bash -c '[ "$(dpkg-deb -f "$1" Version)" = "$2~local" ] && dpkg --compare-versions "$2~local" lt "$2"' _ "$deb" "$version"
check "SHA256SUMS covers the zip and the .deb" \
  bash -c 'cd dist && sha256sum --quiet -c SHA256SUMS && [ "$(cut -d" " -f3 SHA256SUMS | paste -sd" ")" = "$1 $2" ]' _ \
  "$(basename "$zip")" "$(basename "$deb")"

# --- 2. the exe's icon is the drawn one
python3 packaging/make_icon.py --ico "$out/drawn.ico"
check "src/app/windows/hoopwright.ico is what packaging/make_icon.py draws" cmp "$out/drawn.ico" src/app/windows/hoopwright.ico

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
check "the zip holds one folder with exactly the five files, in order" test "$listing" = "$expected"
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
  check "$f: UTF-8 with a byte-order mark, CR LF, no placeholder" windows_text_ok "$player/$folder/$f"
done
check "使用说明.txt and README.txt name the version" grep -q "Hoopwright $version" "$player/$folder/使用说明.txt" "$player/$folder/README.txt"
for lib in "Dear ImGui" "nlohmann" "libcurl" "mingw-w64" "Omar Cornut" "Daniel Stenberg" "Noto Sans CJK SC" \
           "© 2014-2021 Adobe" "SIL OPEN FONT LICENSE Version 1.1"; do
  check "THIRD-PARTY-NOTICES.txt names $lib" grep -q "$lib" "$player/$folder/THIRD-PARTY-NOTICES.txt"
done
# The licence texts as the libraries' own sources on this machine give them.
contains_text() {  # contains_text <file> <text file>: the text's lines appear, in order, as a block
  python3 - "$1" "$2" <<'EOF'
import sys
norm = lambda s: "\n".join(l.rstrip() for l in s.replace("\r\n", "\n").lstrip("\ufeff").split("\n")).strip()
sys.exit(0 if norm(open(sys.argv[2], encoding="utf-8").read()) in norm(open(sys.argv[1], encoding="utf-8-sig").read()) else 1)
EOF
}
check "the notices carry Dear ImGui's LICENSE.txt" contains_text "$player/$folder/THIRD-PARTY-NOTICES.txt" .deps/imgui/LICENSE.txt
check "the notices carry libcurl's COPYING" contains_text "$player/$folder/THIRD-PARTY-NOTICES.txt" .deps/mingw/curl-src/src/COPYING
check "LICENSE.txt is the project's LICENSE" contains_text "$player/$folder/LICENSE.txt" LICENSE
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
check "the window appeared" test -n "$win"
wine "$helpers/key_holder.exe" 82 1500  # the player holds R for 1.5 s
sleep 0.5
wine "$helpers/close_window.exe" Hoopwright || echo "  (no window to close)"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
check "closing the window ends it with exit code 0" test "$rc" = 0
check "key events: Enter tap, then Shift + Z tap + X held while R is down, all let go" \
  python3 "$root/tests/e2e/wine/check_keys.py" "$out/exe.keys" dunk
printf '{\r\n    "boost_key": 16,\r\n    "dunk_key_1": 90,\r\n    "dunk_key_2": 88,\r\n    "dunk_type": "single",\r\n    "dunk_type_toggle_key": 113,\r\n    "shortcut_key": 82,\r\n    "tool_enabled": true,\r\n    "tool_toggle_key": 112\r\n}\r\n' \
  >"$out/default_config.json"
check "C:\\TALMERIX\\dunk_config.json holds the defaults" cmp "$out/default_config.json" "$WINEPREFIX/drive_c/TALMERIX/dunk_config.json"
left=$(cd "$app_dir" && ls -A | LC_ALL=C sort | paste -sd' ')
echo "  in the program's folder after the run: $left"
check "nothing beside the program but its files and imgui.ini" \
  test "$left" = "$(printf '%s\n' LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt hoopwright.exe imgui.ini 使用说明.txt | LC_ALL=C sort | paste -sd' ')"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
took

# --- 5. the .deb's program on Xvfb
echo "== the .deb's program, unpacked into a temporary root"
deb_root="$out/deb-root"
dpkg-deb -x "$deb" "$deb_root"
check "the desktop entry validates" desktop-file-validate "$deb_root/usr/share/applications/hoopwright.desktop"
check "the icon is in the hicolor theme" test -s "$deb_root/usr/share/icons/hicolor/256x256/apps/hoopwright.png"
check "every library the program links is found" bash -c '! ldd "$1" | grep -q "not found"' _ "$deb_root/usr/bin/hoopwright"
mkdir -p "$out/linux-config"
XDG_CONFIG_HOME="$out/linux-config" HOOPWRIGHT_INFO_SERVER="http://127.0.0.1:$closed_port" \
  "$deb_root/usr/bin/hoopwright" >"$out/linux.out" 2>"$out/linux.err" &
app_pid=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
check "the window appeared" test -n "$win"
kill -TERM "$app_pid" 2>/dev/null || true
rc=""
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || { rc=0; wait "$app_pid" || rc=$?; break; }
  sleep 0.1
done
[ -n "$rc" ] || { kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; rc=timeout; }
app_pid=""
check "SIGTERM ends it within 10 s with exit code 0 (got $rc)" test "$rc" = 0
check "it wrote the default configuration" cmp "$out/default_config.json" "$out/linux-config/TALMERIX/dunk_config.json"
took

echo
if [ "$failures" -eq 0 ]; then echo "dist: all checks passed"; else echo "dist: $failures check(s) failed"; fi
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Fills .deps/mingw/ with what the mingw-w64 cross build links against, once:
#   curl/     libcurl (HTTP only, Schannel, static) from Debian's bookworm source
#   include/  nlohmann::json headers, with a CMake package under share/cmake,
#             so the cross build never looks into /usr/include
# Idempotent: a second run only checks. Needs mingw-w64, cmake, ninja and
# dpkg-dev (scripts/install-deps.sh all installs them and then calls this).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/.deps/mingw"
mkdir -p "$out"
# One build at a time: two checkouts may share one .deps (a symbolic link),
# and two builds in one folder would each remove the other's files.
exec 9>"$out/.lock"
flock 9

cc=x86_64-w64-mingw32-gcc-posix
command -v "$cc" >/dev/null || { echo "build-mingw-deps: $cc missing (install mingw-w64)" >&2; exit 1; }

# --- nlohmann::json: header-only; copied (cheap) so a header update reaches it.
if [ ! -f "$out/include/nlohmann/json.hpp" ] || ! cmp -s /usr/include/nlohmann/json.hpp "$out/include/nlohmann/json.hpp"; then
  rm -rf "$out/include/nlohmann" "$out/share/cmake/nlohmann_json"
  mkdir -p "$out/include" "$out/share/cmake"
  cp -r /usr/include/nlohmann "$out/include/"
  # The package files locate the headers relative to themselves (three levels up).
  cp -r /usr/share/cmake/nlohmann_json "$out/share/cmake/"
  echo "== nlohmann::json staged in $out/include"
fi

# --- libcurl
curl_prefix="$out/curl"
# What the library is built from and how: a cache made another way (an older
# recipe, e.g. one that left this folder's paths in the library) is rebuilt.
# The source and build folders are mapped away (-ffile-prefix-map), so the
# library, and the exe that links it, are the same bytes from any checkout.
recipe="curl/bookworm http-only schannel static; file-prefix-map curl-src/src=curl, curl-build=curl-build"
if [ -f "$curl_prefix/lib/libcurl.a" ] && [ -f "$curl_prefix/lib/cmake/CURL/CURLConfig.cmake" ] \
   && [ "$(cat "$curl_prefix/recipe" 2>/dev/null)" = "$recipe" ]; then
  exit 0
fi
rm -rf "$curl_prefix"

src="$out/curl-src"
if [ ! -f "$src/src/CMakeLists.txt" ]; then
  # Pin the suite: the unversioned name picks a newer one.
  "$here/scripts/fetch-source.sh" bookworm "$src" curl/bookworm
fi

echo "== building libcurl for mingw-w64 (a few minutes)"
start=$(date +%s)
rm -rf "$out/curl-build"
# Both spellings of each folder: the one given, and the one with links
# resolved (.deps may be a link to a shared cache).
prefix_maps=""
for dir in "$src/src=curl" "$out/curl-build=curl-build"; do
  real=$(realpath -m "${dir%%=*}")
  prefix_maps+=" -ffile-prefix-map=${dir%%=*}=${dir#*=} -ffile-prefix-map=$real=${dir#*=}"
done
cmake -S "$src/src" -B "$out/curl-build" -G Ninja \
  -DCMAKE_C_FLAGS="${prefix_maps# }" \
  -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$curl_prefix" \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DBUILD_CURL_EXE=OFF -DBUILD_SHARED_LIBS=OFF \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF \
  -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF >"$out/curl-configure.log" 2>&1 \
  || { tail -n 30 "$out/curl-configure.log" >&2; exit 1; }
cmake --build "$out/curl-build" -j2 >"$out/curl-build.log" 2>&1 \
  || { tail -n 30 "$out/curl-build.log" >&2; exit 1; }
cmake --install "$out/curl-build" >/dev/null
rm -rf "$out/curl-build"
echo "$recipe" >"$curl_prefix/recipe"
echo "== libcurl built in $(( $(date +%s) - start )) s: $curl_prefix"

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

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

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
if [ -f "$curl_prefix/lib/libcurl.a" ] && [ -f "$curl_prefix/lib/cmake/CURL/CURLConfig.cmake" ]; then
  exit 0
fi

src="$out/curl-src"
if [ ! -f "$src/src/CMakeLists.txt" ]; then
  # Source packages of bookworm need a deb-src entry; derive it from the
  # machine's own configured Debian mirror.
  if ! apt-get source --print-uris -qq curl/bookworm >/dev/null 2>&1; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null \
             | grep -v '^[[:space:]]*#' | grep -oE 'https?://[^ ]*/debian/?' | grep -v security | head -n1 || true)
    mirror=${mirror:-http://deb.debian.org/debian}
    # apt refuses a second entry for the same suite with another key setting.
    key=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -m1 '^Signed-By:' | sed 's/^Signed-By:[[:space:]]*//' || true)
    opts=""
    [ -n "$key" ] && [ -f "$key" ] && opts="[signed-by=$key] "
    echo "deb-src $opts$mirror bookworm main" | $SUDO tee /etc/apt/sources.list.d/hoopwright-src-bookworm.list >/dev/null
    $SUDO apt-get update -qq
  fi
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source -qq --download-only curl/bookworm >/dev/null)
  (cd "$src" && dpkg-source -x --no-check ./curl_*.dsc src >/dev/null)
fi

echo "== building libcurl for mingw-w64 (a few minutes)"
start=$(date +%s)
rm -rf "$out/curl-build"
cmake -S "$src/src" -B "$out/curl-build" -G Ninja \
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
echo "== libcurl built in $(( $(date +%s) - start )) s: $curl_prefix"

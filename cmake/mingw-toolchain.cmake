# Cross build of the Windows program with mingw-w64 (posix thread model):
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake
# Libraries come only from the mingw sysroot and from the cache that
# scripts/build-mingw-deps.sh fills; the host's /usr/include is never seen.
# Test executables run under wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_hw_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(HOOPWRIGHT_MINGW_DEPS "${_hw_root}/.deps/mingw" CACHE PATH "Cross-built dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${HOOPWRIGHT_MINGW_DEPS}" "${HOOPWRIGHT_MINGW_DEPS}/curl")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: no libgcc/libstdc++/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_hw_root}/scripts/wine-run.sh")
# Test discovery runs the exe; do it when the tests run (prefix and display
# ready), not as a build step.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
# Programs built here run on Linux under Wine (see scripts/test-windows).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WAVEFFT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

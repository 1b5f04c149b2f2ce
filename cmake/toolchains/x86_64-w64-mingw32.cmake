# Cross build for 64-bit Windows (x64) with MinGW-w64 (Debian's g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
# Programs built here run on Linux under 64-bit Wine (see scripts/test-windows).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WAVEFFT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

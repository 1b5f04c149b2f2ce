# Cross build for 64-bit Windows (x64) with MinGW-w64 (Debian's g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
# Programs built here run on Linux under 64-bit Wine (see scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WAVEFFT_MINGW_TRIPLE x86_64-w64-mingw32)
# The win32 thread model: nothing links the winpthread DLL.
set(CMAKE_C_COMPILER ${WAVEFFT_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${WAVEFFT_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${WAVEFFT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WAVEFFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of this build run under Wine; Debian's "wine" starts the
# 64-bit loader (wine64) for a 64-bit program.
find_program(WAVEFFT_WINE wine)
if(WAVEFFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WAVEFFT_WINE})
endif()

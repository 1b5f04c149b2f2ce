# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
# Programs built here run on Linux under Wine (see scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(WAVEFFT_MINGW_TRIPLE i686-w64-mingw32)
# The win32 thread model: nothing links the winpthread DLL.
set(CMAKE_C_COMPILER ${WAVEFFT_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${WAVEFFT_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${WAVEFFT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WAVEFFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs of this build run under Wine.
find_program(WAVEFFT_WINE wine)
if(WAVEFFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WAVEFFT_WINE})
endif()

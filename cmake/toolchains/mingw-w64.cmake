# The part that the two Windows toolchain files share: MinGW-w64's compilers
# for WAVEFFT_MINGW_TRIPLE, its sysroot, and Wine to run what the build makes.
set(CMAKE_SYSTEM_NAME Windows)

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
# 64-bit loader (wine64) for a 64-bit program by itself.
find_program(WAVEFFT_WINE wine)
if(WAVEFFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WAVEFFT_WINE})
endif()

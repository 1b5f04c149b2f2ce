# Shared part of the Linux cross toolchains (aarch64-linux-gnu.cmake and its
# siblings, which set WAVEFFT_TRIPLET, WAVEFFT_QEMU and CMAKE_SYSTEM_PROCESSOR):
# Debian's cross compilers, the target's libraries from /usr/<triplet>, and
# qemu-user to run the built programs, which CTest puts before every test
# command. GoogleTest is built from Debian's sources (tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
# GCC; -DWAVEFFT_CROSS_CLANG=ON builds with Clang for the same target, which
# finds the cross GCC's C++ library and start files by itself.
if(WAVEFFT_CROSS_CLANG)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${WAVEFFT_TRIPLET})
  set(CMAKE_CXX_COMPILER_TARGET ${WAVEFFT_TRIPLET})
else()
  set(CMAKE_C_COMPILER ${WAVEFFT_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${WAVEFFT_TRIPLET}-g++)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAVEFFT_CROSS_CLANG)
set(CMAKE_FIND_ROOT_PATH /usr/${WAVEFFT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WAVEFFT_QEMU} -L /usr/${WAVEFFT_TRIPLET})

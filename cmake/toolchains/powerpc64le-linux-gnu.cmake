# Linux on 64-bit little-endian POWER (POWER8), cross-built with Debian's
# g++-powerpc64le-linux-gnu and run under qemu-ppc64le.
set(WAVEFFT_TRIPLET powerpc64le-linux-gnu)
set(WAVEFFT_QEMU qemu-ppc64le)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

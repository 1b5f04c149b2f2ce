# Linux on 32-bit ARM with hardware floating point (ARMv7-A, VFPv3-D16), cross-
# built with Debian's g++-arm-linux-gnueabihf and run under qemu-arm.
set(WAVEFFT_TRIPLET arm-linux-gnueabihf)
set(WAVEFFT_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

# Linux on 64-bit ARM (ARMv8-A), cross-built with Debian's g++-aarch64-linux-gnu
# and run under qemu-aarch64.
set(WAVEFFT_TRIPLET aarch64-linux-gnu)
set(WAVEFFT_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

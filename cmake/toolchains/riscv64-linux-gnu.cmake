# Linux on 64-bit RISC-V (RV64GC), cross-built with Debian's g++-riscv64-linux-
# gnu and run under qemu-riscv64.
set(WAVEFFT_TRIPLET riscv64-linux-gnu)
set(WAVEFFT_QEMU qemu-riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

# Cross-builds the Linux program for 64-bit RISC-V (riscv64).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(incmerge_triple riscv64-linux-gnu)
set(incmerge_qemu_cpu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

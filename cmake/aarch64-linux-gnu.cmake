# Cross-builds the Linux program for 64-bit ARM (arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(incmerge_triple aarch64-linux-gnu)
set(incmerge_qemu_cpu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# Cross-builds the Linux program for 64-bit MIPS, little-endian (mips64el).
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(incmerge_triple mips64el-linux-gnuabi64)
set(incmerge_qemu_cpu mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

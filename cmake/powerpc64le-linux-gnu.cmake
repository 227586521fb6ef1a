# Cross-builds the Linux program for 64-bit POWER, little-endian (ppc64el).
set(CMAKE_SYSTEM_PROCESSOR powerpc64le)
set(incmerge_triple powerpc64le-linux-gnu)
set(incmerge_qemu_cpu ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# Cross-builds the Linux program for 64-bit IBM Z (s390x), big-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(incmerge_triple s390x-linux-gnu)
set(incmerge_qemu_cpu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# Cross-builds the Linux program for 32-bit x86 (i386).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(incmerge_triple i686-linux-gnu)
set(incmerge_qemu_cpu i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# Cross-builds the Linux program for 32-bit ARM with hardware floating point
# (armhf), whose char is unsigned. "arm" is what Debian's own builds call
# the processor of armel and armhf alike; the compiler's float ABI tells
# them apart.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(incmerge_triple arm-linux-gnueabihf)
set(incmerge_qemu_cpu arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)

# Cross-builds the Linux program for another processor with Debian's cross
# compiler for `incmerge_triple`, which the toolchain file of that processor
# sets before it includes this one. The tests run the programs under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${incmerge_triple}-gcc)
set(CMAKE_CXX_COMPILER ${incmerge_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${incmerge_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program linked statically, the tests' too, so that the emulator
# needs no shared library of the target.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${incmerge_qemu_cpu} CACHE FILEPATH
    "Runs the target's programs during the tests")

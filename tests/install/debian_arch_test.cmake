# The Debian architecture that a Linux build's package is made for, from the
# processor's name as uname -m or a toolchain file spells it and what the
# compiler reports; no compiler is needed.
#
#   cmake -DSOURCE_DIR=<source> -P debian_arch_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${SOURCE_DIR}/tests/table.cmake")
include("${SOURCE_DIR}/cmake/debian_architecture.cmake")

# Columns: CMAKE_SYSTEM_PROCESSOR, the pointer size and byte order (le, be
# or "" where the compiler left it unsaid), whether 32-bit ARM floats pass
# in VFP registers, and the architecture, "-" where Debian ships none.
table_read(spellings 5 [[
  x86_64        | 8 | le | OFF | amd64
  AMD64         | 8 | le | OFF | amd64
  amd64         | 8 | le | OFF | amd64
  x64           | 8 | le | OFF | amd64
  x86_64        | 4 | le | OFF | -
  x86_64        | 8 | "" | OFF | -
  aarch64       | 8 | le | OFF | arm64
  arm64         | 8 | le | OFF | arm64
  ARM64         | 8 | le | OFF | arm64
  armv8-a       | 8 | le | OFF | arm64
  aarch64       | 4 | le | OFF | -
  aarch64_be    | 8 | be | OFF | -
  armv7l        | 4 | le | ON  | armhf
  armv7-a       | 4 | le | ON  | armhf
  armv7         | 4 | le | ON  | armhf
  armv8l        | 4 | le | ON  | armhf
  arm           | 4 | le | ON  | armhf
  armhf         | 4 | le | ON  | armhf
  armel         | 4 | le | ON  | armhf
  arm           | 4 | le | OFF | armel
  armel         | 4 | le | OFF | armel
  armhf         | 4 | le | OFF | armel
  armv5tel      | 4 | le | OFF | armel
  armv5te       | 4 | le | OFF | armel
  armv6l        | 4 | le | ON  | armhf
  armeb         | 4 | be | OFF | -
  armv7l        | 4 | be | ON  | -
  i386          | 4 | le | OFF | i386
  i486          | 4 | le | OFF | i386
  i586          | 4 | le | OFF | i386
  i686          | 4 | le | OFF | i386
  x86           | 4 | le | OFF | i386
  X86           | 4 | le | OFF | i386
  I386          | 4 | le | OFF | i386
  I686          | 4 | le | OFF | i386
  i86pc         | 4 | le | OFF | i386
  I86PC         | 4 | le | OFF | i386
  i86pc         | 4 | "" | OFF | -
  i686          | 8 | le | OFF | -
  mips64        | 8 | le | OFF | mips64el
  mips64el      | 8 | le | OFF | mips64el
  mips64le      | 8 | le | OFF | mips64el
  mips64        | 8 | be | OFF | -
  mips64el      | 8 | be | OFF | -
  mips          | 4 | le | OFF | mipsel
  mipsel        | 4 | le | OFF | mipsel
  mips64        | 4 | le | OFF | mipsel
  mips          | 4 | be | OFF | -
  mipsel        | 4 | be | OFF | -
  ppc64le       | 8 | le | OFF | ppc64el
  powerpc64le   | 8 | le | OFF | ppc64el
  ppc64el       | 8 | le | OFF | ppc64el
  ppc64         | 8 | le | OFF | ppc64el
  ppc64         | 8 | be | OFF | -
  powerpc64     | 8 | be | OFF | -
  ppc           | 4 | be | OFF | -
  powerpc       | 4 | be | OFF | -
  riscv64       | 8 | le | OFF | riscv64
  RISCV64       | 8 | le | OFF | riscv64
  riscv32       | 4 | le | OFF | -
  riscv64       | 4 | le | OFF | -
  s390x         | 8 | be | OFF | s390x
  s390          | 8 | be | OFF | s390x
  s390          | 4 | be | OFF | -
  s390x         | 8 | le | OFF | -
  loongarch64   | 8 | le | OFF | -
  sparc64       | 8 | be | OFF | -
  alpha         | 8 | le | OFF | -
  ia64          | 8 | le | OFF | -
  m68k          | 4 | be | OFF | -
  sh4           | 4 | le | OFF | -
  "x86_64 "     | 8 | le | OFF | -
  "x86-64"      | 8 | le | OFF | -
  ""            | 8 | le | OFF | -
]])

set(orders_le LITTLE_ENDIAN)
set(orders_be BIG_ENDIAN)
set(orders_ "")
set(failures "")
foreach(row RANGE 1 ${spellings_rows})
  table_ran(spellings)
  set(processor "${spellings_${row}_1}")
  set(pointer_size "${spellings_${row}_2}")
  set(order "${orders_${spellings_${row}_3}}")
  set(hard_float "${spellings_${row}_4}")
  set(expected "${spellings_${row}_5}")
  if(expected STREQUAL "-")
    set(expected "")
  endif()
  incmerge_debian_architecture(got PROCESSOR "${processor}"
    BYTE_ORDER "${order}" POINTER_SIZE ${pointer_size}
    ARM_HARD_FLOAT ${hard_float})
  if(NOT got STREQUAL expected)
    string(APPEND failures "\n  [${processor}], ${pointer_size}-byte "
           "pointers, ${order}, hard float ${hard_float}: [${got}], "
           "expected [${expected}]")
  endif()
endforeach()
table_expect_all_ran(spellings)

if(failures)
  message(FATAL_ERROR "wrong Debian architectures:${failures}")
endif()
message("${spellings_rows} spellings give their Debian architecture")

# The Debian architecture of a Linux build, from what CMake and the compiler
# tell of its target, or "" where Debian ships no architecture for it. Kept
# apart from the compiler checks so that a script can hold every spelling
# against it (tests/install/debian_arch_test.cmake).
#
#   incmerge_debian_architecture(<out-var>
#     PROCESSOR <CMAKE_SYSTEM_PROCESSOR> BYTE_ORDER <CMAKE_CXX_BYTE_ORDER>
#     POINTER_SIZE <CMAKE_SIZEOF_VOID_P> [ARM_HARD_FLOAT <bool>])
#
# The processor's name, in any case, only says which family it is: uname -m
# says "mips64" on a 64-bit kernel under a 32-bit mipsel system, "mips" for
# either byte order, "armv8l" for 32-bit ARM on a 64-bit kernel, and a
# toolchain file may say "arm" or "armhf" for any 32-bit ARM. The byte order
# and the pointer size, which the compiler reports, pick the architecture,
# and for 32-bit ARM so does the float ABI: armhf passes floating-point
# arguments in VFP registers (__ARM_PCS_VFP), armel does not.
function(incmerge_debian_architecture out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "PROCESSOR;BYTE_ORDER;POINTER_SIZE;ARM_HARD_FLOAT" "")
  string(TOLOWER "${arg_PROCESSOR}" processor)
  # "64le", "32be": what the compiler makes; "" for any part it left unsaid.
  set(target "")
  if(arg_POINTER_SIZE MATCHES "^[48]$")
    math(EXPR target "${arg_POINTER_SIZE} * 8")
    if(arg_BYTE_ORDER STREQUAL "LITTLE_ENDIAN")
      string(APPEND target le)
    elseif(arg_BYTE_ORDER STREQUAL "BIG_ENDIAN")
      string(APPEND target be)
    else()
      set(target "")
    endif()
  endif()

  set(architecture "")
  if(processor MATCHES "^(x86_64|amd64|x64)$")
    # With 4-byte pointers this is x32 or code built with -m32: no telling.
    if(target STREQUAL "64le")
      set(architecture amd64)
    endif()
  elseif(processor MATCHES "^(i[3-6]86|x86|i86pc)$")
    if(target STREQUAL "32le")
      set(architecture i386)
    endif()
  elseif(processor MATCHES "^(aarch64|aarch64_be|arm64)$")
    if(target STREQUAL "64le")
      set(architecture arm64)
    endif()
  elseif(processor MATCHES "^arm")
    if(target STREQUAL "64le")
      set(architecture arm64)
    elseif(target STREQUAL "32le" AND arg_ARM_HARD_FLOAT)
      set(architecture armhf)
    elseif(target STREQUAL "32le")
      set(architecture armel)
    endif()
  elseif(processor MATCHES "^mips(64)?(el|le)?$")
    if(target STREQUAL "64le")
      set(architecture mips64el)
    elseif(target STREQUAL "32le")
      set(architecture mipsel)
    endif()
  elseif(processor MATCHES "^(ppc|powerpc)64(le|el)?$")
    if(target STREQUAL "64le")
      set(architecture ppc64el)
    endif()
  elseif(processor STREQUAL "riscv64")
    if(target STREQUAL "64le")
      set(architecture riscv64)
    endif()
  elseif(processor MATCHES "^s390x?$")
    if(target STREQUAL "64be")
      set(architecture s390x)
    endif()
  endif()
  set(${out_var} "${architecture}" PARENT_SCOPE)
endfunction()

# Configures the project for other processors with this machine's compiler
# (which reports its own pointer size and byte order) and checks the
# packages each would get. A processor that Debian ships no architecture
# for configures, builds and installs, and cpack writes its archive alone.
#
#   cmake -DSOURCE_DIR=<source> -DSCRATCH=<dir> -DCXX=<compiler>
#         -P processors_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${SOURCE_DIR}/tests/table.cmake")

set(failures "")

# Columns: CMAKE_SYSTEM_PROCESSOR, the Debian architecture named on the
# command line ("" for none), then what the configuration holds: the CPack
# generators, the Debian architecture, and how many lines say why the
# Debian package is left out.
table_read(processors 5 [[
  sparc64 | ""      | TGZ     | ""      | 1
  x86_64  | ""      | DEB;TGZ | amd64   | 0
  sparc64 | sparc64 | DEB;TGZ | sparc64 | 0
]])
file(REMOVE_RECURSE "${SCRATCH}")
foreach(row RANGE 1 ${processors_rows})
  table_ran(processors)
  set(processor "${processors_${row}_1}")
  set(named "${processors_${row}_2}")
  set(build "${SCRATCH}/${row}")
  set(options "")
  if(NOT named STREQUAL "")
    list(APPEND options "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=${named}")
  endif()
  # Debug: no link-time optimisation, so the build below takes seconds.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}"
            -DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_SYSTEM_PROCESSOR=${processor}"
            "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Debug
            -DINCMERGE_TESTS=OFF ${options}
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    string(APPEND failures "\n  ${processor}: configuring failed "
                           "(${status}):\n${log}")
    continue()
  endif()
  # A CMake list would split a line at a ';'.
  string(REPLACE ";" "," log "${log}")
  string(REGEX MATCHALL "No Debian package[^\n]*" said "${log}")
  list(LENGTH said lines)
  if(NOT lines EQUAL processors_${row}_5)
    string(APPEND failures "\n  ${processor}: ${lines} lines on the Debian "
                           "package, expected ${processors_${row}_5}:\n${log}")
  endif()
  if(lines EQUAL 1 AND NOT said MATCHES "${processor}")
    string(APPEND failures "\n  ${processor}: the line does not name the "
                           "processor: ${said}")
  endif()
  # What CPack will read, as the configuration wrote it.
  include("${build}/CPackConfig.cmake")
  if(NOT CPACK_GENERATOR STREQUAL processors_${row}_3)
    string(APPEND failures "\n  ${processor}: generators "
                           "[${CPACK_GENERATOR}], expected "
                           "[${processors_${row}_3}]")
  endif()
  if(NOT "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" STREQUAL
     "${processors_${row}_4}")
    string(APPEND failures "\n  ${processor}: Debian architecture "
                           "[${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}], expected "
                           "[${processors_${row}_4}]")
  endif()
  unset(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endforeach()
table_expect_all_ran(processors)

# The first row's build: built, installed and packed without its Debian
# package.
set(build "${SCRATCH}/1")
if(EXISTS "${build}/CPackConfig.cmake")
  foreach(step "--build;${build}"
               "--install;${build};--prefix;${SCRATCH}/prefix")
    execute_process(COMMAND "${CMAKE_COMMAND}" ${step}
                    RESULT_VARIABLE status OUTPUT_VARIABLE log
                    ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
      string(REPLACE ";" " " step "${step}")
      string(APPEND failures "\n  sparc64: cmake ${step} failed "
                             "(${status}):\n${log}")
    endif()
  endforeach()
  if(NOT EXISTS "${SCRATCH}/prefix/bin/incmerge")
    string(APPEND failures "\n  sparc64: no bin/incmerge installed")
  endif()
  get_filename_component(cmake_dir "${CMAKE_COMMAND}" DIRECTORY)
  execute_process(COMMAND "${cmake_dir}/cpack" WORKING_DIRECTORY "${build}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log
                  ERROR_VARIABLE log)
  file(GLOB packages RELATIVE "${build}/packages" "${build}/packages/*")
  if(NOT status EQUAL 0)
    string(APPEND failures "\n  sparc64: cpack failed (${status}):\n${log}")
  elseif(NOT packages MATCHES "^incmerge-[0-9.]+-linux-sparc64\\.tar\\.gz$")
    string(APPEND failures "\n  sparc64: cpack wrote [${packages}], "
                           "expected the archive alone")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "packages of other processors:${failures}")
endif()

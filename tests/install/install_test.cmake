# Checks what the build installed into the tests' scratch prefix, and runs
# the installed command on the shipped example.
#
#   cmake -DPREFIX=<prefix> -DCONFIG=<config> -DSOURCE_DIR=<source>
#         -DSCRATCH=<dir> -DWINDOWS=<bool> [-DEMULATOR=<command;args>]
#         -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

set(prefix "${PREFIX}")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# Exactly these files, and nothing else: no test program, no library, and
# none of the files that only the Debian package carries. The CMake package
# names the build type in one file's name.
string(TOLOWER "${CONFIG}" config)
set(package_dir share/cmake/incmerge)
set(package_files
    ${package_dir}/incmergeConfig.cmake
    ${package_dir}/incmergeConfigVersion.cmake
    ${package_dir}/incmergeMerge.cmake
    ${package_dir}/incmergeTargets.cmake
    ${package_dir}/incmergeTargets-${config}.cmake)
set(bazel_files BUILD.bazel WORKSPACE incmerge.bzl installed.sh merge.sh)
if(WINDOWS)
  list(TRANSFORM bazel_files PREPEND bazel/)
  set(program bin/incmerge.exe)
  set(expected ${program} LICENSE.txt README.md docs/build-tools.md
      docs/windows.md ${package_files} ${bazel_files})
else()
  list(TRANSFORM bazel_files PREPEND share/incmerge/bazel/)
  set(program bin/incmerge)
  set(expected ${program} share/doc/incmerge/LICENSE
      share/doc/incmerge/README.md share/doc/incmerge/docs/build-tools.md
      share/doc/incmerge/docs/windows.md
      share/man/man1/incmerge.1.gz
      ${package_files} ${bazel_files})
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}"
     "${prefix}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n"
                      "  ${expected}")
endif()

# The installed page is the repository's page, compressed.
if(NOT WINDOWS)
  find_program(gzip gzip REQUIRED)
  execute_process(
    COMMAND "${gzip}" -dc "${prefix}/share/man/man1/incmerge.1.gz"
    OUTPUT_FILE "${SCRATCH}/incmerge.1" RESULT_VARIABLE status)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${SOURCE_DIR}/incmerge.1"
            "${SCRATCH}/incmerge.1"
    RESULT_VARIABLE differ)
  if(NOT status EQUAL 0 OR NOT differ EQUAL 0)
    message(FATAL_ERROR "the installed manual page is not incmerge.1")
  endif()
endif()

# The installed command on the example: console, output file and status,
# byte for byte, as the end-to-end test checks the built one.
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DBIN=${prefix}/${program}"
          "-DCASE=${SOURCE_DIR}/tests/e2e/example"
          "-DTREE=${SOURCE_DIR}/example"
          "-DEXPECTED_OUT=${SOURCE_DIR}/example/expected/handbook.txt"
          "-DSCRATCH=${SCRATCH}/example" "-DEMULATOR=${EMULATOR}"
          -P "${SOURCE_DIR}/tests/e2e/run_case.cmake"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed command failed on the example")
endif()

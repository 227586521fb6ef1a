# Installs the build into a scratch prefix for the tests that use one, and
# leaves the build folder's install_manifest.txt as it was: that list is
# the user's, for removing what they installed from this folder.
#
#   cmake -DBUILD_DIR=<build> -DCONFIG=<config> -DPREFIX=<dir>
#         -P install_scratch.cmake
cmake_minimum_required(VERSION 3.25)

set(manifest "${BUILD_DIR}/install_manifest.txt")
set(kept "${BUILD_DIR}/install_manifest.txt.kept-by-tests")
file(REMOVE "${kept}")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${kept}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
          --config "${CONFIG}"
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(REMOVE "${manifest}")
if(EXISTS "${kept}")
  file(RENAME "${kept}" "${manifest}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

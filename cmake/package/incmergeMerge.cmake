# incmerge_merge(<output> <input> [WORKING_DIRECTORY <dir>])
#
# Adds a custom command that merges <input> into <output> with
# incmerge::incmerge. <output> is relative to the current binary directory,
# <input> and <dir> to the current source directory; <dir>, where the
# command runs and against which the names in directives are resolved, is
# the current source directory by default. Every file the run reads becomes
# a dependency of <output> through a DEPFILE, so the output is rebuilt when
# any part of it changes, however deep. The console lines reach the build
# log; a stopped expansion fails the step and leaves no output behind, so
# the next build runs it again. A target must depend on <output>, as with
# any custom command:
#
#   incmerge_merge(handbook.txt handbook.txt)
#   add_custom_target(handbook ALL
#                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/handbook.txt)

# DEPFILE with the Makefile generators needs 3.20, with Visual Studio 3.21.
if(CMAKE_VERSION VERSION_LESS 3.21)
  message(FATAL_ERROR "incmerge_merge() needs CMake 3.21 or later")
endif()

function(incmerge_merge output input)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "incmerge_merge(<output> <input> "
                        "[WORKING_DIRECTORY <dir>]): unexpected "
                        "${arg_UNPARSED_ARGUMENTS}${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT DEFINED arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH arg_WORKING_DIRECTORY
             BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  set(depfile "${output}.d")
  # Ninja reads the dependency file itself, where CMake would rewrite it
  # first and lose the escapes of # and $ in names. Ninja knows the output
  # by its path relative to the top build directory.
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${output}" NORMALIZE in_build_tree)
  set(depfile_target "${output}")
  if(in_build_tree)
    cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}"
               OUTPUT_VARIABLE depfile_target)
  endif()
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 OLD)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINCMERGE=$<TARGET_FILE:incmerge::incmerge>"
            "-DINPUT=${input}" "-DOUTPUT=${output}" "-DDEPFILE=${depfile}"
            "-DDEPFILE_TARGET=${depfile_target}"
            "-DDIRECTORY=${arg_WORKING_DIRECTORY}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/incmerge_run.cmake"
    DEPENDS "${input}" "$<TARGET_FILE:incmerge::incmerge>"
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    COMMENT "Merging ${output}"
    VERBATIM)
  cmake_policy(POP)
endfunction()

# incmerge_merge(<output> <input> [WORKING_DIRECTORY <dir>])
#
# Adds a custom command that merges <input> into <output> with
# incmerge::incmerge. <output> is relative to the current binary directory,
# <input> and <dir> to the current source directory; <dir>, where the
# command runs and against which the names in directives are resolved, is
# the current source directory by default. Every file the run reads becomes
# a dependency of <output> through a DEPFILE, so the output is rebuilt when
# any part of it changes, however deep. The console lines reach the build
# log; a stopped expansion fails the step and removes the output that
# incmerge had emptied, so the next build runs it again. A target must depend on <output>, as with
# any custom command:
#
#   incmerge_merge(handbook-merged.txt handbook.txt)
#   add_custom_target(handbook ALL
#                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/handbook-merged.txt)
#
# An output that is the input is refused here, before any build. The
# output's folder is made when the command runs. A name that the
# generator cannot write into a dependency file makes the merge run on
# every build, and the build log says so.

# DEPFILE with the Makefile generators needs 3.20, with Visual Studio 3.21.
if(CMAKE_VERSION VERSION_LESS 3.21)
  message(FATAL_ERROR "incmerge_merge() needs CMake 3.21 or later")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/incmerge_depfile.cmake")

# A full path with its symlinks resolved as far as it exists: the output
# usually does not exist yet, but a folder above it may be a link.
function(incmerge_resolved_path path out_var)
  set(tail "")
  while(NOT EXISTS "${path}")
    cmake_path(GET path FILENAME name)
    cmake_path(GET path PARENT_PATH parent)
    if(parent STREQUAL path OR name STREQUAL "")
      break()
    endif()
    set(tail "/${name}${tail}")
    set(path "${parent}")
  endwhile()
  file(REAL_PATH "${path}" path)
  set(${out_var} "${path}${tail}" PARENT_SCOPE)
endfunction()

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
  # In a build configured in its source folder, the same name is both: the
  # build would try to overwrite a source.
  incmerge_resolved_path("${output}" resolved_output)
  incmerge_resolved_path("${input}" resolved_input)
  if(resolved_output STREQUAL resolved_input)
    message(FATAL_ERROR "incmerge_merge(): the output ${output} is the input "
                        "${input}; name an output that no source has")
  endif()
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
  set(depfile_option DEPFILE "${depfile}")
  set(always "")
  incmerge_depfile_untrackable("${CMAKE_GENERATOR}" untrackable)
  if(depfile_target MATCHES "${untrackable}")
    # No dependency file can name this output: the merge depends instead
    # on a file that is never made, so it runs on every build.
    set(depfile_option "")
    set(depfile "")
    set(always "${output}.always")
    add_custom_command(OUTPUT "${always}" COMMAND "${CMAKE_COMMAND}" -E true
                       VERBATIM)
    set_source_files_properties("${always}" PROPERTIES SYMBOLIC TRUE)
  endif()
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 OLD)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINCMERGE=$<TARGET_FILE:incmerge::incmerge>"
            "-DINPUT=${input}" "-DOUTPUT=${output}" "-DDEPFILE=${depfile}"
            "-DDEPFILE_TARGET=${depfile_target}"
            "-DDIRECTORY=${arg_WORKING_DIRECTORY}"
            "-DGENERATOR=${CMAKE_GENERATOR}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/incmerge_run.cmake"
    DEPENDS "${input}" "$<TARGET_FILE:incmerge::incmerge>" ${always}
    ${depfile_option}
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    COMMENT "Merging ${output}"
    VERBATIM)
  cmake_policy(POP)
endfunction()

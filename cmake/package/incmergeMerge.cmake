# incmerge_merge(<output> <input> [WORKING_DIRECTORY <dir>]
#                [INCLUDE_DIRECTORIES <dir>...])
#
# Adds a custom command that merges <input> into <output> with
# incmerge::incmerge in build mode (--depfile). <output> is relative to the
# current binary directory, <input> and each <dir> to the current source
# directory; WORKING_DIRECTORY, where the command runs and against which the
# names in directives are resolved, is the current source directory by
# default. INCLUDE_DIRECTORIES are searched, in their order, for a part
# that a directive names by a relative name which the working directory
# lacks (incmerge's -I, given their full paths). incmerge lists every file
# it read in a dependency file, and with INCLUDE_DIRECTORIES every folder
# where a file would shadow a part found in a later one, so the output is
# made again when any part of it changes, however deep, or a file appears
# that would be read in a part's stead. The dependency file lives in a
# folder of its own under the binary directory, which no search reaches
# unless an INCLUDE_DIRECTORIES names that folder itself. A target must
# depend on <output>, as with any custom command:
#
#   incmerge_merge(handbook-merged.txt handbook.txt)
#   add_custom_target(handbook ALL
#                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/handbook-merged.txt)
#
# Refused here, before any build: an output that is the input, an output
# that is an existing file the build did not make (a source, in a build
# configured in its source folder), and an output whose name the
# generator or a dependency file cannot hold. The output's folder is made
# here, as the command that fills it runs no script.

# DEPFILE with the Makefile generators needs 3.20, with Visual Studio 3.21.
if(CMAKE_VERSION VERSION_LESS 3.21)
  message(FATAL_ERROR "incmerge_merge() needs CMake 3.21 or later")
endif()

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

# Why the output's full path cannot be built, or "" when it can. incmerge
# refuses to name an output in its dependency file outside a set of
# characters that every build tool reads back; CMake itself cannot write
# some names into its own build files.
function(incmerge_unbuildable_output output out_var)
  # Control characters, DEL and the ASCII marks outside the set.
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23
         24 25 26 27 28 29 30 31 34 35 36 37 38 39 42 58 59 60 61 62 63 91 92
         93 94 96 124 127 refused)
  if(CMAKE_HOST_WIN32)
    # The drive letter's colon, and the separator CMake may hand over.
    string(REGEX REPLACE "^[A-Za-z]:" "" output "${output}")
    string(REPLACE "\\" "/" output "${output}")
  endif()
  set(outside FALSE)
  string(LENGTH "${refused}" count)
  math(EXPR last "${count} - 1")
  foreach(at RANGE ${last})
    string(SUBSTRING "${refused}" ${at} 1 character)
    string(FIND "${output}" "${character}" found)
    if(found GREATER -1)
      set(outside TRUE)
    endif()
  endforeach()
  set(reason "")
  if(outside OR output MATCHES " $")
    string(CONCAT reason "a dependency file can hold only letters, digits, "
           "blanks (not last), bytes above 127 and the marks +,-./_@!{}()~")
  elseif(output MATCHES "\\)$")
    set(reason "make takes a name ending in ) for a member of an archive")
  endif()
  set(${out_var} "${reason}" PARENT_SCOPE)
endfunction()

function(incmerge_merge output input)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY"
                        "INCLUDE_DIRECTORIES")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "incmerge_merge(<output> <input> "
                        "[WORKING_DIRECTORY <dir>] "
                        "[INCLUDE_DIRECTORIES <dir>...]): unexpected "
                        "${arg_UNPARSED_ARGUMENTS}${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  # Full paths, so that the part found is named the same wherever the
  # command runs; without a separator at their end.
  set(search_options "")
  foreach(folder IN LISTS arg_INCLUDE_DIRECTORIES)
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE)
    string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
    list(APPEND search_options "-I" "${folder}")
  endforeach()
  if(NOT DEFINED arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH input BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH arg_WORKING_DIRECTORY
             BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  incmerge_unbuildable_output("${output}" reason)
  if(NOT reason STREQUAL "")
    message(FATAL_ERROR "incmerge_merge(): cannot build the output "
                        "\"${output}\": ${reason}; choose another name")
  endif()
  # In a build configured in its source folder, the same name is both: the
  # build would try to overwrite a source.
  incmerge_resolved_path("${output}" resolved_output)
  incmerge_resolved_path("${input}" resolved_input)
  if(resolved_output STREQUAL resolved_input)
    message(FATAL_ERROR "incmerge_merge(): the output ${output} is the input "
                        "${input}; name an output that no source has")
  endif()
  # The dependency file is named after the output's path, in a folder of
  # CMake's own, where no source or output can be, and ends like every
  # list of the documented recipes. incmerge writes it only with an output,
  # so an output without it is a file the build never made; a build folder
  # of 2.2.0 or older holds it under its former name, ending in ".d".
  string(MD5 key "${output}")
  set(depfile_folder "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/incmerge_merge")
  set(depfile "${depfile_folder}/${key}.incmerge.d")
  incmerge_resolved_path("${CMAKE_SOURCE_DIR}" source_tree)
  incmerge_resolved_path("${CMAKE_BINARY_DIR}" build_tree)
  cmake_path(IS_PREFIX source_tree "${resolved_output}" in_source_tree)
  cmake_path(IS_PREFIX build_tree "${resolved_output}" in_build_tree)
  if(source_tree STREQUAL build_tree)
    set(in_build_tree FALSE)
  endif()
  if(in_source_tree AND NOT in_build_tree AND EXISTS "${output}" AND
     NOT EXISTS "${depfile}" AND NOT EXISTS "${depfile_folder}/${key}.d")
    message(FATAL_ERROR "incmerge_merge(): the output ${output} exists and "
                        "was not made by this build: it may be a source. "
                        "Name another output, or remove the file if it is "
                        "an old output.")
  endif()
  cmake_path(GET output PARENT_PATH output_folder)
  file(MAKE_DIRECTORY "${output_folder}" "${depfile_folder}")
  # Policy NEW: CMake reads the full paths of the dependency file as they
  # are, for Ninja and the Makefile generators alike.
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 NEW)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND incmerge::incmerge ${search_options} --depfile "${depfile}"
            "${input}" "${output}"
    DEPENDS "${input}" incmerge::incmerge
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    COMMENT "Merging ${output}"
    VERBATIM)
  cmake_policy(POP)
endfunction()

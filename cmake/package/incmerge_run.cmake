# Runs incmerge for incmerge_merge() and turns its console trail into a
# dependency file: every file it read, as a full path.
#
#   cmake -DINCMERGE=<program> -DINPUT=<file> -DOUTPUT=<file>
#         -DDEPFILE=<file> -DDEPFILE_TARGET=<name> -DDIRECTORY=<dir>
#         -DGENERATOR=<generator> -P incmerge_run.cmake
#
# DEPFILE_TARGET is the output as the build tool names it; an empty DEPFILE
# means the output's own name cannot be tracked and no dependency file is
# written. Runs in DIRECTORY. The console lines are passed on as they come.
# When incmerge fails after it took OUTPUT as its output, the output and the
# dependency file are removed, so that the build never takes a shortened
# output for a whole one; a run that refused OUTPUT (it is the input, or
# cannot be opened) leaves it alone. Either way the step fails.
cmake_minimum_required(VERSION 3.21)

foreach(required INCMERGE INPUT OUTPUT DEPFILE DEPFILE_TARGET DIRECTORY
        GENERATOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "incmerge_run.cmake needs -D${required}=...")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/incmerge_depfile.cmake")

cmake_path(GET OUTPUT PARENT_PATH output_folder)
file(MAKE_DIRECTORY "${output_folder}")
execute_process(COMMAND "${INCMERGE}" "${INPUT}" "${OUTPUT}"
                WORKING_DIRECTORY "${DIRECTORY}"
                OUTPUT_VARIABLE console ECHO_OUTPUT_VARIABLE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # incmerge empties the output only once it has opened it and made sure it
  # is not the input; its first line then names the input, read or not.
  if(console MATCHES "^(Reading file|Can't open input file): ")
    file(REMOVE "${OUTPUT}" "${DEPFILE}")
    set(outcome "${OUTPUT} was removed")
  else()
    set(outcome "${OUTPUT} was left as it was")
  endif()
  message(FATAL_ERROR "incmerge stopped (status ${status}); ${outcome}")
endif()

function(say_untracked name)
  message(NOTICE "incmerge_merge: the ${GENERATOR} generator cannot track "
                 "the name \"${name}\"; ${OUTPUT} is merged again on every "
                 "build")
endfunction()

if(DEPFILE STREQUAL "")
  say_untracked("${DEPFILE_TARGET}")
  return()
endif()

# A run that succeeded printed nothing but "Reading file: NAME" lines. Names
# are made full paths one per line, all at once.
string(REPLACE "\r\n" "\n" names "\n${console}")
string(REPLACE "\nReading file: " "\n" names "${names}")
if(CMAKE_HOST_WIN32)
  # A backslash is a folder separator there; a drive letter starts a full
  # path, so it is kept apart while relative names get the folder.
  string(REPLACE "\\" "/" names "${names}")
  string(REGEX REPLACE "\n([A-Za-z]:)" "\n/\\1" names "${names}")
endif()
string(REPLACE "\\" "\\\\" directory "${DIRECTORY}")
string(REGEX REPLACE "\n([^/\n])" "\n${directory}/\\1" names "${names}")
if(CMAKE_HOST_WIN32)
  string(REGEX REPLACE "\n/([A-Za-z]:)" "\n\\1" names "${names}")
endif()
string(SUBSTRING "${names}" 1 -1 names)

incmerge_depfile_untrackable("${GENERATOR}" untrackable)
if(names MATCHES "${untrackable}")
  say_untracked("${CMAKE_MATCH_2}")
  # A file nobody makes: a dependency that is always missing has the build
  # tool run the merge every time.
  set(names "incmerge-untracked-name\n")
endif()
# The output is escaped like the names, and ends in the colon of a target,
# which for Ninja a name ending in a backslash or a colon already has.
incmerge_depfile_escape("${GENERATOR}" "${DEPFILE_TARGET}\n" target)
string(REGEX REPLACE "\n$" "" target "${target}")
if(NOT DEPFILE_TARGET MATCHES "[\\\\:]$" OR NOT GENERATOR MATCHES "Ninja")
  string(APPEND target ":")
endif()
incmerge_depfile_escape("${GENERATOR}" "${names}" names)
string(REGEX REPLACE "\n$" "" names "${names}")
string(REPLACE "\n" " \\\n  " names "${names}")
file(WRITE "${DEPFILE}" "${target} \\\n  ${names}\n")

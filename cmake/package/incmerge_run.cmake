# Runs incmerge for incmerge_merge() and turns its console trail into a
# dependency file: every file it read, as a full path.
#
#   cmake -DINCMERGE=<program> -DINPUT=<file> -DOUTPUT=<file>
#         -DDEPFILE=<file> -DDEPFILE_TARGET=<name> -DDIRECTORY=<dir>
#         -P incmerge_run.cmake
#
# DEPFILE_TARGET is the output as the build tool names it. Runs in
# DIRECTORY. The console lines are passed on as they come. When
# incmerge fails, the output and the dependency file are removed, so that
# the build never takes a shortened output for a whole one, and the step
# fails.
cmake_minimum_required(VERSION 3.21)

foreach(required INCMERGE INPUT OUTPUT DEPFILE DEPFILE_TARGET DIRECTORY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "incmerge_run.cmake needs -D${required}=...")
  endif()
endforeach()

# A name as the dependency file writes it: a blank or # after a backslash
# escape, with the backslashes before them doubled, and $ as $$.
function(escape_for_depfile name out_var)
  set(escaped "")
  set(backslashes "")
  string(LENGTH "${name}" length)
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${name}" ${at} 1 char)
    math(EXPR at "${at} + 1")
    if(char STREQUAL "\\")
      string(APPEND backslashes "\\")
      continue()
    endif()
    if(char STREQUAL " " OR char STREQUAL "#")
      string(APPEND escaped "${backslashes}${backslashes}\\${char}")
    elseif(char STREQUAL "$")
      string(APPEND escaped "${backslashes}$$")
    else()
      string(APPEND escaped "${backslashes}${char}")
    endif()
    set(backslashes "")
  endwhile()
  set(${out_var} "${escaped}${backslashes}" PARENT_SCOPE)
endfunction()

function(full_path name out_var)
  cmake_path(SET path NORMALIZE "${name}")
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${DIRECTORY}" NORMALIZE)
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${INCMERGE}" "${INPUT}" "${OUTPUT}"
                WORKING_DIRECTORY "${DIRECTORY}"
                OUTPUT_VARIABLE console ECHO_OUTPUT_VARIABLE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}" "${DEPFILE}")
  message(FATAL_ERROR "incmerge stopped (status ${status}); "
                      "${OUTPUT} was removed")
endif()

# One line at a time, not as a list: a name may hold a semicolon.
escape_for_depfile("${DEPFILE_TARGET}" target)
set(rules "${target}:")
set(prefix "Reading file: ")
string(LENGTH "${prefix}" prefix_length)
string(REPLACE "\r\n" "\n" console "${console}")
while(NOT console STREQUAL "")
  string(FIND "${console}" "\n" line_end)
  if(line_end EQUAL -1)
    set(line "${console}")
    set(console "")
  else()
    string(SUBSTRING "${console}" 0 ${line_end} line)
    math(EXPR rest "${line_end} + 1")
    string(SUBSTRING "${console}" ${rest} -1 console)
  endif()
  string(FIND "${line}" "${prefix}" at)
  if(at EQUAL 0)
    string(SUBSTRING "${line}" ${prefix_length} -1 name)
    full_path("${name}" name)
    escape_for_depfile("${name}" name)
    string(APPEND rules " \\\n  ${name}")
  endif()
endwhile()
file(WRITE "${DEPFILE}" "${rules}\n")

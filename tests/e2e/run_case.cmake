# Runs the incmerge binary on one end-to-end case and checks every byte of it.
#
#   cmake -DBIN=<binary> -DCASE=<case dir> -DSCRATCH=<dir> [-DTREE=<dir>]
#         [-DEXPECTED_OUT=<file>] [-DEMULATOR=<command;args>]
#         [-DPROGRAM_NAME=<name>] [-DDRIVE=<drive>] -P run_case.cmake
#
# The case directory holds
#   args              the arguments, one per line; an empty line is an empty
#                     argument
#   expected_console  the exact bytes of standard output; "@PROGRAM@" in it
#                     stands for the program name the binary was started as
#   expected_status   the exit status
#   expected_out      the exact bytes of the output file (the last argument);
#                     absent when no output file may be created or changed
#   expected_depfile  in build mode (`--depfile DEPFILE infile outfile`), the
#                     exact bytes of DEPFILE, "@TREE@" standing for the full
#                     path of the folder the program runs in; absent when no
#                     dependency file may be created or changed
# and the input files. TREE, when given, is the directory copied as the input
# files instead of the case directory; EXPECTED_OUT overrides expected_out.
#
# The tree is copied to SCRATCH/tree and the binary runs there, prefixed by
# EMULATOR when one is given (a build for another system). Afterwards every
# file of the tree must be unchanged and no file may have appeared, except the
# output file when one is expected. PROGRAM_NAME is what the program sees as
# its name (by default BIN itself); DRIVE, what full paths start with before
# the first '/' (a drive letter on Windows).
cmake_minimum_required(VERSION 3.25)

foreach(required BIN CASE SCRATCH)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_case.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT DEFINED TREE)
  set(TREE "${CASE}")
endif()
if(NOT DEFINED EXPECTED_OUT AND EXISTS "${CASE}/expected_out")
  set(EXPECTED_OUT "${CASE}/expected_out")
endif()
if(NOT DEFINED PROGRAM_NAME)
  set(PROGRAM_NAME "${BIN}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# Shows a file's bytes in hex, as far as a reader can take in.
function(show_bytes label path)
  if(NOT EXISTS "${path}")
    message("${label}: (no such file)")
    return()
  endif()
  file(SIZE "${path}" size)
  file(READ "${path}" hex HEX LIMIT 512)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  message("${label} (${size} bytes, first 512 in hex):\n  ${hex}")
endfunction()

function(compare_bytes what expected actual)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${expected}" "${actual}"
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    show_bytes("expected ${what}" "${expected}")
    show_bytes("actual ${what}" "${actual}")
    set(failures "${failures}\n  ${what} differs" PARENT_SCOPE)
  endif()
endfunction()

# Every path under `dir`, relative to it, directories included, sorted.
function(list_tree dir out_var)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT paths)
  # A list merges names around a '[' and splits them at a ';': a name it
  # lost would go unchecked.
  foreach(path IN LISTS paths)
    if(NOT EXISTS "${dir}/${path}" AND NOT IS_SYMLINK "${dir}/${path}")
      message(FATAL_ERROR "the list of ${dir} lost a name near '${path}': "
                          "a case's files cannot have '[' or ';' in names")
    endif()
  endforeach()
  set(${out_var} "${paths}" PARENT_SCOPE)
endfunction()

# The files that describe the case are not input files.
set(case_files args expected_console expected_status expected_out
               expected_depfile posix_only)

# The arguments: one per line, read as bytes so that an empty line stays an
# argument. Each becomes a bracket argument of the generated command line,
# which keeps blanks, semicolons and empty arguments intact.
file(READ "${CASE}/args" args_text)
set(arguments "")
set(argument_count 0)
while(NOT args_text STREQUAL "")
  string(FIND "${args_text}" "\n" line_end)
  if(line_end EQUAL -1)
    set(argument "${args_text}")
    set(args_text "")
  else()
    string(SUBSTRING "${args_text}" 0 ${line_end} argument)
    math(EXPR rest "${line_end} + 1")
    string(SUBSTRING "${args_text}" ${rest} -1 args_text)
  endif()
  string(APPEND arguments " [==[${argument}]==]")
  math(EXPR argument_count "${argument_count} + 1")
  set(argument_${argument_count} "${argument}")
endwhile()
# The output file is the last of the two names, in build mode too.
set(outfile_argument "${argument_2}")
set(build_mode FALSE)
if(argument_count EQUAL 4 AND argument_1 STREQUAL "--depfile")
  set(build_mode TRUE)
  set(outfile_argument "${argument_4}")
  set(depfile_argument "${argument_2}")
endif()

file(READ "${CASE}/expected_status" expected_status)
string(STRIP "${expected_status}" expected_status)

# A fresh copy of the tree to run in.
set(work "${SCRATCH}/tree")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${work}")
file(COPY "${TREE}/" DESTINATION "${work}")
if(TREE STREQUAL CASE)
  foreach(name IN LISTS case_files)
    file(REMOVE "${work}/${name}")
  endforeach()
endif()
list_tree("${work}" paths_before)
set(hashes_before "")
foreach(path IN LISTS paths_before)
  if(NOT IS_DIRECTORY "${work}/${path}")
    file(SHA256 "${work}/${path}" hash)
    list(APPEND hashes_before "${hash}")
  else()
    list(APPEND hashes_before "directory")
  endif()
endforeach()

set(console "${SCRATCH}/console")
set(errors "${SCRATCH}/errors")
set(command "")
foreach(word IN LISTS EMULATOR)
  string(APPEND command "[==[${word}]==] ")
endforeach()
string(APPEND command "[==[${BIN}]==]${arguments}")
set(run "execute_process(COMMAND ${command}
  WORKING_DIRECTORY [==[${work}]==]
  INPUT_FILE [==[${SCRATCH}/no_input]==]
  OUTPUT_FILE [==[${console}]==]
  ERROR_FILE [==[${errors}]==]
  RESULT_VARIABLE status)")
file(WRITE "${SCRATCH}/no_input" "")
cmake_language(EVAL CODE "${run}")

if(NOT "${status}" STREQUAL "${expected_status}")
  fail("exit status ${status}, expected ${expected_status}")
endif()

# Standard output, with the program name put in where the case wants it.
# file(READ) would drop the CRs, so the bytes go through hex.
set(expected_console "${CASE}/expected_console")
file(READ "${expected_console}" console_hex HEX)
string(HEX "@PROGRAM@" placeholder_hex)
string(REGEX REPLACE "(..)" "\\1 " placeholder_hex "${placeholder_hex}")
string(REGEX REPLACE "(..)" "\\1 " console_hex "${console_hex}")
string(FIND "${console_hex}" "${placeholder_hex}" placeholder_at)
if(NOT placeholder_at EQUAL -1)
  string(HEX "${PROGRAM_NAME}" program_hex)
  string(REGEX REPLACE "(..)" "\\1 " program_hex "${program_hex}")
  string(REPLACE "${placeholder_hex}" "${program_hex}" console_hex
                 "${console_hex}")
  string(REPLACE " " ";" console_bytes "${console_hex}")
  set(text "")
  foreach(byte IN LISTS console_bytes)
    if(NOT byte STREQUAL "")
      math(EXPR code "0x${byte}")
      string(ASCII ${code} char)
      string(APPEND text "${char}")
    endif()
  endforeach()
  set(expected_console "${SCRATCH}/expected_console")
  file(WRITE "${expected_console}" "${text}")
endif()
compare_bytes("standard output" "${expected_console}" "${console}")

# Nothing goes to standard error. An emulator may talk there on its own.
if("${EMULATOR}" STREQUAL "")
  file(SIZE "${errors}" error_size)
  if(NOT error_size EQUAL 0)
    file(READ "${errors}" error_text)
    fail("standard error is not empty:\n${error_text}")
  endif()
endif()

# The output file, and where it lies inside the tree.
set(outfile_relative "")
if(DEFINED EXPECTED_OUT)
  if(NOT argument_count EQUAL 2 AND NOT build_mode)
    message(FATAL_ERROR "an expected output file needs two file names")
  endif()
  cmake_path(ABSOLUTE_PATH outfile_argument BASE_DIRECTORY "${work}"
             NORMALIZE OUTPUT_VARIABLE outfile)
  file(RELATIVE_PATH outfile_relative "${work}" "${outfile}")
  compare_bytes("output file" "${EXPECTED_OUT}" "${outfile}")
endif()

# The dependency file, its full paths those of the tree as the system sees
# it.
set(depfile_relative "")
if(EXISTS "${CASE}/expected_depfile")
  if(NOT build_mode)
    message(FATAL_ERROR "an expected dependency file needs --depfile")
  endif()
  file(REAL_PATH "${work}" real_work)
  # Escaped as the dependency file escapes names.
  string(REPLACE " " "\\ " real_work "${real_work}")
  file(READ "${CASE}/expected_depfile" depfile_text)
  string(REPLACE "@TREE@" "${DRIVE}${real_work}" depfile_text
                 "${depfile_text}")
  file(WRITE "${SCRATCH}/expected_depfile" "${depfile_text}")
  cmake_path(ABSOLUTE_PATH depfile_argument BASE_DIRECTORY "${work}"
             NORMALIZE OUTPUT_VARIABLE depfile)
  file(RELATIVE_PATH depfile_relative "${work}" "${depfile}")
  compare_bytes("dependency file" "${SCRATCH}/expected_depfile" "${depfile}")
endif()

# The input files are untouched and nothing else appeared.
list_tree("${work}" paths_after)
set(expected_paths "${paths_before}")
# An output file outside the tree (a name starting with ../) is not listed.
foreach(written IN ITEMS "${outfile_relative}" "${depfile_relative}")
  if(NOT written STREQUAL ""
     AND NOT written MATCHES "^\\.\\./"
     AND NOT written IN_LIST paths_before)
    list(APPEND expected_paths "${written}")
  endif()
endforeach()
list(SORT expected_paths)
if(NOT paths_after STREQUAL expected_paths)
  string(CONCAT shape "the tree changed shape:\n    before: ${paths_before}"
                "\n    after:  ${paths_after}")
  fail("${shape}")
endif()
foreach(path hash_before IN ZIP_LISTS paths_before hashes_before)
  if(path STREQUAL outfile_relative OR path STREQUAL depfile_relative
     OR NOT EXISTS "${work}/${path}")
    continue()
  endif()
  if(IS_DIRECTORY "${work}/${path}")
    set(hash "directory")
  else()
    file(SHA256 "${work}/${path}" hash)
  endif()
  if(NOT hash STREQUAL hash_before)
    fail("input ${path} changed")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  file(READ "${console}" console_text)
  message(FATAL_ERROR "case ${CASE} failed:${failures}\n"
                      "standard output was:\n${console_text}")
endif()
